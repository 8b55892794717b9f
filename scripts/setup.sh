#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12: Debian's packages,
# then, side by side, the cross-built OpenSSL and Lua for the mingw targets and
# the 32-bit emulation that runs the win32 build's tests (both cached outside
# the checkout). Safe to run again; it installs only what is missing.
# With --without-emulation it leaves the emulation to the caller
# (scripts/test.sh sets it up while it builds).
set -euo pipefail
with_emulation=1
if [[ "${1:-}" == --without-emulation ]]; then with_emulation=0; fi

packages=(
  # native builds, tests and benchmarks
  build-essential cmake ninja-build pkg-config libssl-dev zlib1g-dev liblua5.1-0-dev lua5.1
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  # Windows builds
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev faketime
  # running the Windows tests
  wine wine64 libwine-dev xvfb xauth
  # the 32-bit emulation's chroot (scripts/win32-emulation)
  debootstrap
  # peers and tools of the tests: HTTP server, TLS server, namespaces
  nginx-light openssl curl iproute2 util-linux procps python3 dpkg-dev xz-utils
  # a second real HTTP server for the whole-program tests
  lighttpd
  # the independent HTTP parser that the differential test sets beside ours
  python3-h11
  # watching the updater flush what it installs
  strace
  # the speech module's Linux service: libspeechd's header, and the service for its test
  libspeechd-dev speech-dispatcher
  # signing update lists: the test peer, the demo's keys, maintainers' keys
  minisign
  # the release and its test: Authenticode signatures
  osslsigncode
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
  # Wait for another apt or dpkg run rather than fail on its lock.
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The packaged nginx and lighttpd services are not used; tests start their own servers.
for service in nginx lighttpd; do
  if command -v systemctl >/dev/null && systemctl is-active --quiet "$service" 2>/dev/null; then
    systemctl stop "$service" || true
  fi
done

here="$(dirname "${BASH_SOURCE[0]}")"
if ((!with_emulation)); then
  exec "$here/deps-windows.sh"
fi
# Independent of each other: the emulation waits mostly for Debian's archive,
# the cross-builds for the processor.
"$here/win32-emulation/setup.sh" &
emulation=$!
status=0
"$here/deps-windows.sh" || status=$?
wait "$emulation" || status=$?
exit "$status"
