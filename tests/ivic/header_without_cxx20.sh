#!/usr/bin/env bash
# header_without_cxx20.sh CXX INCLUDE_DIR: each C++ header of the driver,
# compiled as C++17 (and as C for the one a C programmer might try), stops
# with exactly one error, the one that says C++20 is needed.
set -uo pipefail
cxx=$1
include=$2
failures=0
check() {  # DESCRIPTION COMPILER ARGS...
  local what=$1
  shift
  local out status
  out=$(printf '#include <%s>\nint main(void) { return 0; }\n' "$header" | "$@" -fsyntax-only -I"$include" - 2>&1)
  status=$?
  local errors
  errors=$(grep -cE ': (fatal )?error:' <<<"$out")
  if [ "$status" = 0 ] || [ "$errors" != 1 ] ||
    ! grep -q 'The ortolm C++ headers need C++20: compile with -std=c++20 (or later)' <<<"$out"; then
    echo "$header as $what: expected one error saying C++20 is needed, got (status $status):"
    echo "$out"
    failures=$((failures + 1))
  fi
}
for header in ortolm/OrvaneTolm.h ortolm/IviDCPwr.h ortolm/IviDriver.h ortolm/ComTypes.h ortolm/TypeInfo.h \
  ortolm/VisaCom.h; do
  check "C++17" "$cxx" -std=c++17 -x c++
done
header=ortolm/OrvaneTolm.h
check "C99" "${CC:-cc}" -std=c99 -x c
[ "$failures" = 0 ] && echo "every C++ header asks for C++20 with one error"
exit $((failures > 0))
