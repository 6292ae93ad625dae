#!/usr/bin/env bash
# Sets up, builds, and runs the example program against the SCPI emulator
# (started on a free loopback port and stopped afterwards). Extra arguments
# go to the example (e.g. --simulate).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
log=build/main/build.log
# Keeps the build's output in the log and shows its progress on one line:
# the percentage of each "[ NN%]" line, every tenth of the way.
progress() {
  local next=0 line
  printf 'Built:'
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]] && ((BASH_REMATCH[1] >= next)); then
      printf ' %s%%' "${BASH_REMATCH[1]}"
      next=$((BASH_REMATCH[1] / 10 * 10 + 10))
    fi
  done
  printf '\n'
}
echo "Building the driver, the emulator and the example (the first build takes a few minutes; log in $log)"
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=Release -DORTOLM_TESTS=OFF -DORTOLM_BENCH=OFF >/dev/null
: >"$log"
if ! cmake --build build/main -j "$(nproc)" 2>&1 | progress; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log"
  exit 1
fi
bin=build/main/bin
if [ -x "$bin/ortolm-example" ] && [ -x "$bin/ortolm-emulator" ]; then
  fifo=$(mktemp -u); mkfifo "$fifo"
  "$bin/ortolm-emulator" --port 0 --outputs 2 >"$fifo" &
  emu=$!
  trap 'kill $emu 2>/dev/null; wait $emu 2>/dev/null; rm -f "$fifo"' EXIT
  read -r line <"$fifo"
  addr=${line#listening on }
  host=${addr%:*}; port=${addr##*:}
  "$bin/ortolm-example" "TCPIP0::${host}::${port}::SOCKET" "$@"
  if [ -x "$bin/ortolm-example-c" ]; then
    "$bin/ortolm-example-c" "TCPIP0::${host}::${port}::SOCKET" "$@"
  fi
else
  "$bin/ortolm-smoke"
fi
