#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test through CTest.
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $BUILD_DIR) and runs the same suite there; any report fails the test it comes from.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  shift
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  set -- -DPYX_SANITIZE=ON "$@"
fi
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
