#!/usr/bin/env bash
# Installs what is missing, builds and starts PyxolaQuick. A simulated Pyxola is plugged in a few
# seconds later, so the program detects it as a new device (PYX_NO_SIMULATOR=1 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${PYX_NO_SIMULATOR:-}" ] && [ -x build/bin/pyxola-sim ]; then
  build/bin/pyxola-sim --plug-delay 3000 </dev/null &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
fi
build/bin/PyxolaQuick "$@"
