#!/usr/bin/env bash
# Installs what is missing, builds and starts PyxolaQuick. Unless --no-simulator is given (or
# PYX_NO_SIMULATOR=1 is set), a simulated Pyxola pump is plugged in a few seconds after the program
# has opened, so automatic detection finds it as a new device, and it is switched off when the
# program exits. Other arguments go to the program. --no-simulator is for a real device.
set -euo pipefail
cd "$(dirname "$0")/.."

simulator=1
[ -n "${PYX_NO_SIMULATOR:-}" ] && simulator=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-simulator" ]; then simulator=0; else args+=("$arg"); fi
done

scripts/install-deps.sh
scripts/build.sh

if [ "$simulator" -eq 0 ] || [ ! -x build/bin/pyxola-sim ]; then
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

# Plugged in once the detection window has had time to show and ask for the device.
build/bin/pyxola-sim --plug-delay 3000 </dev/null &
sim_pid=$!

set +e
build/bin/PyxolaQuick "${args[@]}"
status=$?
set -e
exit "$status"
