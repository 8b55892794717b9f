#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12: Debian's packages,
# then the cross-built OpenSSL and Lua for the mingw targets (cached outside the
# checkout). Safe to run again; it installs only what is missing.
set -euo pipefail

packages=(
  # native builds, tests and benchmarks
  build-essential cmake ninja-build pkg-config libssl-dev zlib1g-dev liblua5.1-0-dev lua5.1
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  # Windows builds
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev faketime
  # running the Windows tests
  wine wine64 libwine-dev xvfb xauth
  # peers and tools of the tests: HTTP server, TLS server, namespaces
  nginx-light openssl curl iproute2 util-linux procps python3 dpkg-dev xz-utils
  # the release and its test: Authenticode and minisign signatures
  osslsigncode minisign
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The packaged nginx service is not used; tests start their own servers.
if command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
  systemctl stop nginx || true
fi

"$(dirname "${BASH_SOURCE[0]}")/deps-windows.sh"
