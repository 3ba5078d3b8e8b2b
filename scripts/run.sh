#!/usr/bin/env bash
# Installs what is missing, builds and starts PyxolaQuick. Unless --no-simulator is given, a
# simulated Pyxola pump is switched on a moment after the program has opened (so automatic
# detection finds it) and switched off when the program exits. Other arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

simulator=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-simulator" ]; then simulator=0; else args+=("$arg"); fi
done

scripts/install-deps.sh
scripts/build.sh

if [ "$simulator" -eq 0 ]; then
  exec build/bin/PyxolaQuick "${args[@]}"
fi

sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    # It removes its port from the registry on SIGTERM.
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_simulator EXIT
trap 'exit 130' INT TERM

build/bin/PyxolaQuick "${args[@]}" &
program_pid=$!

# The detection window asks the user to switch the device on once it shows.
sleep 3
if kill -0 "$program_pid" 2>/dev/null; then
  build/bin/pyxola-sim </dev/null &
  sim_pid=$!
fi

set +e
wait "$program_pid"
status=$?
set -e
exit "$status"
