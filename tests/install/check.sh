#!/usr/bin/env bash
# check.sh BUILD_DIR: installs BUILD_DIR into a temporary prefix and checks the
# package as a program outside the tree sees it (see CMakeLists.txt here).
# Compilers: $CXX (default c++) for the examples; every header alone with g++
# and, when present, clang++.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
emu=
cleanup() {
  if [ -n "$emu" ]; then kill "$emu" 2>/dev/null || true; wait "$emu" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
warn=(-Wall -Wextra -Wpedantic -Werror)

step() { echo "--- $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
pc=$(find "$prefix" -name ortolm.pc)
examples=$prefix/share/doc/ortolm/examples
test -n "$pc" && test -f "$examples/CMakeLists.txt" && test -x "$prefix/bin/ortolm-emulator"
if grep -rq "$build\|/work/" "$pc" "$(dirname "$pc")/../cmake/ortolm"; then
  echo "the installed package names the build tree"; exit 1
fi

step "every public header compiles alone"
headers=$(cd "$prefix/include" && find ortolm -name '*.h' | sort)
compilers=(g++)
if command -v clang++ >/dev/null; then compilers+=(clang++); else echo "clang++ not found: headers checked with g++ only"; fi
check_header() {  # COMPILER HEADER
  printf '#include <%s>\n' "$2" |
    "$1" -std=c++20 -Wall -Wextra -Wpedantic -Werror -Wnon-virtual-dtor -fsyntax-only -x c++ -I"$prefix/include" - ||
    { echo "$2 does not compile alone with $1"; return 1; }
}
export -f check_header
export prefix
for cxx in "${compilers[@]}"; do
  printf '%s\n' $headers | xargs -P "$(nproc)" -I{} bash -c 'check_header "$0" "$1"' "$cxx" {}
done

step "examples with find_package(ortolm)"
cmake -S "$examples" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="${warn[*]}" -DCMAKE_C_FLAGS="${warn[*]}" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

step "example with pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs ortolm)
case "$flags" in *"$prefix"*) ;; *) echo "pkg-config points elsewhere: $flags"; exit 1 ;; esac
mkdir -p "$work/pc"
"${CXX:-c++}" -std=c++20 "${warn[@]}" -o "$work/pc/ortolm-example" "$examples/example.cpp" $flags
step "the client helpers link against the library alone"
"${CXX:-c++}" -std=c++20 "${warn[@]}" -o "$work/pc/helpers" "$(dirname "$0")/helpers.cpp" $flags
LD_LIBRARY_PATH=$(pkg-config --variable=libdir ortolm) "$work/pc/helpers"
# Built with pkg-config's flags alone, a program does not find a library outside the loader's paths.
if ! ldconfig -p 2>/dev/null | grep -q 'libortolm\.so'; then
  if env -u LD_LIBRARY_PATH "$work/pc/helpers" >/dev/null 2>&1; then
    echo "a program without rpath found the library without LD_LIBRARY_PATH"; exit 1
  fi
fi
step "the direct I/O program builds from the installed headers, with the library found through its rpath"
libdir=$(pkg-config --variable=libdir ortolm)
"${CXX:-c++}" -std=c++20 "${warn[@]}" -o "$work/pc/direct_io" "$(dirname "$0")/direct_io.cpp" $flags \
  -Wl,-rpath,"$libdir"
if [ -f "$examples/example.c" ]; then
  "${CC:-cc}" -std=c99 "${warn[@]}" -o "$work/pc/ortolm-example-c" "$examples/example.c" $flags
fi
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir ortolm)

step "start the installed emulator"
fifo=$work/emulator.out
mkfifo "$fifo"
"$prefix/bin/ortolm-emulator" --port 0 --pty >"$fifo" &
emu=$!
exec 3<"$fifo"
read -r -t 10 line <&3
addr=${line#listening on }
resource="TCPIP0::${addr%:*}::${addr##*:}::SOCKET"
read -r -t 10 line <&3
pty=${line#pty on }

step "direct I/O over the socket and the serial line ($pty)"
env -u LD_LIBRARY_PATH "$work/pc/direct_io" "$resource" "ASRL$pty::INSTR"

# The C++ example sets and reads back the levels; the C example ends with "Closed." too.
for program in "$work"/cmake/ortolm-example* "$work"/pc/ortolm-example*; do
  for args in "$resource" "--simulate"; do
    step "$program $args"
    status=0
    # Built by CMake the program finds the library through its rpath; with pkg-config, through LD_LIBRARY_PATH.
    runner=()
    case "$program" in "$work"/cmake/*) runner=(env -u LD_LIBRARY_PATH) ;; esac
    out=$("${runner[@]}" "$program" $args 2>&1) || status=$?
    echo "$out"
    [ "$status" = 0 ] || { echo "exit status $status"; exit 1; }
    grep -q "^Closed.$" <<<"$out" || { echo "the example did not close the driver"; exit 1; }
    case "$program" in
      *-c) ;;
      *) grep -q "read back              5 V, 0.25 A" <<<"$out" || { echo "the levels were not read back"; exit 1; } ;;
    esac
  done
done
echo "--- the installed package works"
