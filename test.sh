#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test
# twice: plain, then under AddressSanitizer + UndefinedBehaviorSanitizer (the
# fault table and the thread stress against the emulator included). The plain
# run also installs the package into a temporary prefix and builds and runs the
# examples from there (the "install" test). Then the thread, lifecycle and
# stress tests under ThreadSanitizer (only what they need is built), and the
# fuzz targets under ASan+UBSan: every checked-in corpus replayed, then each
# target fuzzed for FUZZ_SECONDS (default 20).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --test
jobs=$(nproc)
for variant in plain asan; do
  dir=build/$variant
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORTOLM_WERROR=ON)
  [ "$variant" = asan ] && opts+=(-DORTOLM_SANITIZE=ON -DORTOLM_BENCH=OFF)
  cmake -S . -B "$dir" "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

dir=build/tsan
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORTOLM_WERROR=ON -DORTOLM_TSAN=ON -DORTOLM_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target test_threads
echo "=== tests (tsan)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$dir" --output-on-failure -R '^threads$'

echo "=== fuzz"
BUILD_JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
