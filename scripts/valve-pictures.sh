#!/usr/bin/env bash
# Redraws docs/valve-<type>.png, one picture of the drawn valve per valve type. The windows test
# takes them (with the offscreen platform and the software renderer, as every test runs) in its
# own working folder; this copies them into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}

scripts/build.sh
(cd "$build_dir" && ctest -R '^windows$' --output-on-failure)
cp "$build_dir"/tests/home/windows/work/valve-*.png docs/
ls docs/valve-*.png
