#!/usr/bin/env bash
# Configures the tree with CMake's default generator and with Ninja and builds the interface's
# compiled documents with each, as users and packagers may build it.
# Usage: generators.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja)
for generator in "${generators[@]}"; do
  dir="$work/${generator// /-}"
  rm -rf "$dir"
  echo "== $generator"
  cmake -S "$source_dir" -B "$dir" -G "$generator" "${launcher[@]}" >/dev/null
  cmake --build "$dir" --target pyx_interface --parallel 4
done
