#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test
# twice: plain, then under AddressSanitizer + UndefinedBehaviorSanitizer. The
# plain run also installs the package into a temporary prefix and builds and
# runs the examples from there (the "install" test).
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
