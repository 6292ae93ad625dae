#!/usr/bin/env bash
# Debian 12 packages the build and the tests need. Run as root.
set -euo pipefail
# libtirpc-dev and rpcsvc-proto (rpcgen): the VXI-11 transport.
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev ccache libxml2-utils locales-all
      libtirpc-dev rpcsvc-proto)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
