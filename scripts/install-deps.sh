#!/usr/bin/env bash
# Debian 12 packages, installed when missing. Run as root.
#   install-deps.sh          what building and running the driver need
#   install-deps.sh --test   also what the tests and benchmarks need
set -euo pipefail
# libtirpc-dev and rpcsvc-proto (rpcgen): the VXI-11 transport; pkgconf
# (pkg-config): building a program against the installed package with ortolm.pc.
pkgs=(cmake g++ make libtirpc-dev rpcsvc-proto pkgconf)
if [ "${1:-}" = --test ]; then
  # clang, its sanitizer and libFuzzer runtimes and llvm-symbolizer: the fuzz targets.
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev ccache libxml2-utils locales-all
         clang libclang-rt-14-dev llvm)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -qq update >/dev/null
  apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
