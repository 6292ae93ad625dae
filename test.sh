#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test
# twice: plain, then under AddressSanitizer + UndefinedBehaviorSanitizer (the
# fault table and the thread stress against the emulator included). The plain
# run also installs the package into a temporary prefix and builds and runs the
# examples from there (the "install" test). Then the fuzz targets under
# ASan+UBSan: every checked-in corpus replayed, then each target fuzzed for
# FUZZ_SECONDS (default 20); and the thread, lifecycle and stress tests under
# ThreadSanitizer (only what they need is built).
#
# The plain build and every test run leave part of the machine idle (a build
# waits for its slowest units and links, a test run on sockets, timeouts and
# the emulator), so the other builds run from the start in the background,
# one after the other at the lowest priority, and take what the foreground
# leaves; each build's log is shown when its tests start. The plain build,
# the tests and the fuzzing run in the foreground at normal priority.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --test
jobs=$(nproc)
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORTOLM_WERROR=ON)
cmake -S . -B build/plain "${common[@]}" >/dev/null
cmake -S . -B build/asan "${common[@]}" -DORTOLM_SANITIZE=ON -DORTOLM_BENCH=OFF >/dev/null
cmake -S . -B build/tsan "${common[@]}" -DORTOLM_TSAN=ON -DORTOLM_BENCH=OFF >/dev/null

# One background build: its output in build/<variant>.log, its exit status in
# build/<variant>.status once it is done.
build_variant() {
  local variant=$1 status=0
  case $variant in
    asan) cmake --build build/asan -j "$jobs" ;;
    tsan) cmake --build build/tsan -j "$jobs" --target test_threads ;;
    fuzz) BUILD_JOBS=$jobs bash scripts/fuzz.sh --build-only ;;
  esac >"build/$variant.log" 2>&1 || status=$?
  echo "$status" >"build/$variant.status"
  return "$status"
}
# Waits for the background build of $1, shows its log, and stops on a failure.
await_build() {
  local variant=$1
  while [ ! -e "build/$variant.status" ]; do
    if ! kill -0 "$background" 2>/dev/null; then
      echo "the background builds stopped before the $variant build was done" >&2
      exit 1
    fi
    sleep 1
  done
  echo "=== build ($variant)"
  cat "build/$variant.log"
  if [ "$(cat "build/$variant.status")" != 0 ]; then
    echo "the $variant build failed" >&2
    exit 1
  fi
}

rm -f build/asan.status build/tsan.status build/fuzz.status
# A process group of its own (job control is on for this one command), so that
# everything the builds started stops with them when this script ends early.
# Not a session of its own: the kernel would schedule a new session as a group
# beside this one, and the low priority would only count within it.
export -f build_variant
export jobs
set -m
nice -n 19 bash -c 'build_variant asan && build_variant fuzz && build_variant tsan' </dev/null &
background=$!
set +m
trap 'kill -- -$background 2>/dev/null || true' EXIT

echo "=== build (plain)"
cmake --build build/plain -j "$jobs"

for variant in plain asan; do
  [ "$variant" = asan ] && await_build asan
  echo "=== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build/$variant" --output-on-failure -j "$jobs"
done

# Fuzzing runs one process at a time: the thread build takes the rest.
await_build fuzz
echo "=== fuzz"
BUILD_JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

await_build tsan
echo "=== tests (tsan)"
# scripts/tsan.supp: a race inside libtirpc on a scratch buffer of its own
# (the file says why); the emulator processes the tests start read it too.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -R '^threads$'
