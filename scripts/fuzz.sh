#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (into build-fuzz/, or $FUZZ_BUILD_DIR) and
# runs each for the given seconds (default 60), starting from its seeds in the tree. Prints runs
# and crashes per target; fails when any target crashed. Crash inputs are kept in
# <build>/fuzz-out/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
source_dir=$PWD
scripts/install-deps.sh
generator=()
command -v ninja >/dev/null && [ ! -f "$build_dir/CMakeCache.txt" ] && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B "$build_dir" "${generator[@]}" -DPYX_FUZZ=ON -DPYX_BUILD_TESTS=OFF \
  -DPYX_BUILD_BENCH=OFF >/dev/null
targets=()
for src in tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"

# Inputs may be larger than libFuzzer's 4096 bytes where size matters: sequence files are read in
# 64 KiB pieces and refuse lines above 1 MiB, so their inputs go past both.
declare -A max_len=([sequencefile]=$((3 * 1024 * 1024)))

out="$source_dir/$build_dir/fuzz-out"
failed=0
printf '%-20s %12s %8s\n' target runs crashes
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  dir="$out/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/work"
  chmod 700 "$dir/work" # also its registry, which must be private
  cp -r "tests/fuzz/corpus/$name/." "$dir/corpus/" 2>/dev/null || true
  extra=()
  [ -f "tests/fuzz/$name.dict" ] && extra=(-dict="$source_dir/tests/fuzz/$name.dict")
  [ -n "${max_len[$name]:-}" ] && extra+=(-max_len="${max_len[$name]}")
  # Its own working folder and registry: the logger rolls over into the working folder.
  (cd "$dir/work" && DEVOLINK_VIRTUAL_PORTS="$dir/work" QT_QPA_PLATFORM=offscreen \
    "$source_dir/$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/artifacts/" "${extra[@]}" "$dir/corpus" >"$dir/log.txt" 2>&1) || true
  # "Done N runs" at a clean end; after a crash, the last progress line's count.
  runs=$(grep -oE 'Done [0-9]+ runs' "$dir/log.txt" | grep -oE '[0-9]+' | tail -n 1 || true)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$dir/log.txt" | tr -d '#' | tail -n 1 || true)
  crashes=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-20s %12s %8s\n' "$target" "${runs:-?}" "$crashes"
  if [ "$crashes" -ne 0 ] || ! grep -q 'Done [0-9]* runs' "$dir/log.txt"; then
    failed=1
    grep -E 'ERROR|SUMMARY|==[0-9]+==' "$dir/log.txt" | head -n 5 || true
  fi
done
exit $failed
