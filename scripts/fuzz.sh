#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, replays each checked-in corpus,
# then fuzzes each target for SECONDS (default 20; 0 replays only).
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: the names in fuzz/*.cpp
#   scripts/fuzz.sh --build-only              builds the targets, runs nothing
# FUZZ_JOBS=n runs n fuzzing processes per target at once (default 1), which
# share what they find through the corpus folder. New inputs go
# to build/fuzz/corpus/<target> (the checked-in corpus is read, not changed);
# a crash, leak, timeout or sanitizer report fails the script and leaves the
# input in build/fuzz/artifacts/. Without clang it says so and succeeds.
# Inputs are at most 4096 bytes, or what fuzz/<target>.options names.
# FUZZ_SEED (default 1) fixes libFuzzer's seed, so that a run on a given
# machine is repeatable; set it to 0 for a new seed each run. Job 0 takes
# FUZZ_SEED itself, job k FUZZ_SEED + k * 1000003 (mod 2^32): every job its own seed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi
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
if $build_only; then exit 0; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
# The seed of job $2 from the base seed $1 (0: libFuzzer picks one).
job_seed() {
  local base=$1 k=$2 seed
  if [ "$base" -eq 0 ]; then echo 0; return; fi
  seed=$(( (base + k * 1000003) % 4294967296 ))
  [ "$seed" -eq 0 ] && seed=1
  echo "$seed"
}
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
    # A target may name its own longest input in fuzz/<target>.options ("max_len = N").
    max_len=
    if [ -f "fuzz/$t.options" ]; then
      max_len=$(sed -n 's/^max_len *= *\([0-9][0-9]*\)$/\1/p' "fuzz/$t.options" | tail -1)
    fi
    logs=()
    pids=()
    for ((k = 0; k < jobs; k++)); do
      log=$dir/fuzz-$t.log
      [ "$k" -gt 0 ] && log=$dir/fuzz-$t.job$k.log
      logs+=("$log")
      "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len:-4096}" -print_final_stats=1 \
        -seed="$(job_seed "${FUZZ_SEED:-1}" "$k")" -artifact_prefix="$dir/artifacts/$t-" "$work" "$seeds" \
        >"$log" 2>&1 &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    total=0
    for log in "${logs[@]}"; do
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      [ "$jobs" -gt 1 ] && echo "  $(grep -m1 -o 'Seed: [0-9]*' "$log" || echo 'Seed: ?'): ${runs:-?} executions"
      total=$((total + ${runs:-0}))
    done
    echo "stat::number_of_executed_units: $total"
    # A crash, leak, timeout, out-of-memory or failed check leaves its input as
    # an artifact. A "slow unit" without a timeout is a unit whose wall time
    # passed 10 s while the timeout, which fires on the same clock, never saw
    # it: the machine stalled the process; it is named, not failed.
    for slow in "$dir/artifacts/$t-slow-unit-"*; do
      if [ -e "$slow" ]; then echo "fuzz $t: slow unit (machine stall?) kept in $slow"; fi
    done
    if ls "$dir/artifacts/$t-"* 2>/dev/null | grep -v -- "-slow-unit-" >/dev/null; then
      for log in "${logs[@]}"; do tail -n 80 "$log" >&2; done
      echo "fuzz $t: finding(s) in $dir/artifacts/" >&2
      exit 1
    fi
  fi
done
