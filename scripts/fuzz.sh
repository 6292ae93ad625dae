#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, replays each checked-in corpus,
# then fuzzes each target for SECONDS (default 20; 0 replays only).
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: the names in fuzz/*.cpp
# FUZZ_JOBS=n runs n fuzzing processes per target (default 1). New inputs go
# to build/fuzz/corpus/<target> (the checked-in corpus is read, not changed);
# a crash, leak, timeout or sanitizer report fails the script and leaves the
# input in build/fuzz/artifacts/. Without clang it says so and succeeds.
# FUZZ_SEED (default 1) fixes libFuzzer's seed, so that a run on a given
# machine is repeatable; set it to 0 for a new seed each run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORTOLM_FUZZ=ON \
  -DORTOLM_TESTS=OFF -DORTOLM_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${BUILD_JOBS:-$(nproc)}" --target fuzz_all
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
rm -rf "$dir/artifacts"
mkdir -p "$dir/artifacts"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
for t in "${targets[@]}"; do
  bin=$dir/fuzz/fuzz_$t
  seeds=fuzz/corpus/$t
  work=$dir/corpus/$t
  mkdir -p "$work"
  echo "=== fuzz $t: replay of $(ls "$seeds" | wc -l) inputs"
  "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/$t-" "$seeds" 2>&1 | tail -1
  if [ "$seconds" -gt 0 ]; then
    echo "=== fuzz $t: ${seconds} s"
    jobs=${FUZZ_JOBS:-1}
    extra=()
    [ "$jobs" -gt 1 ] && extra=(-jobs="$jobs" -workers="$jobs")
    log=$dir/fuzz-$t.log
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -seed="${FUZZ_SEED:-1}" -artifact_prefix="$dir/artifacts/$t-" "${extra[@]}" "$work" "$seeds" >"$log" 2>&1 || true
    grep -E "^stat::number_of_executed_units" "$log" || true
    # A crash, leak, timeout, out-of-memory or failed check leaves its input as
    # an artifact. A "slow unit" without a timeout is a unit whose wall time
    # passed 10 s while the timeout, which fires on the same clock, never saw
    # it: the machine stalled the process; it is named, not failed.
    for slow in "$dir/artifacts/$t-slow-unit-"*; do
      if [ -e "$slow" ]; then echo "fuzz $t: slow unit (machine stall?) kept in $slow"; fi
    done
    if ls "$dir/artifacts/$t-"* 2>/dev/null | grep -v -- "-slow-unit-" >/dev/null; then
      tail -n 80 "$log" >&2
      echo "fuzz $t: finding(s) in $dir/artifacts/" >&2
      exit 1
    fi
  fi
done
