#!/usr/bin/env bash
# Builds the 32-bit emulation that runs the win32 build's programs on this
# kernel, which runs no 32-bit code: 32-bit Wine under qemu-i386 user-mode
# emulation, served by the 64-bit wineserver of a WoW64 prefix.
#
#   root-KEY     an amd64 Debian chroot with Debian's wine64 and multiarch
#                wine32:i386 (32-bit Wine on the machine itself would break its
#                own wine scripts), plus what building qemu and the shim needs
#   tools-KEY    qemu-i386 built from Debian's source with the patches beside
#                this script, the MAP_FIXED_NOREPLACE shim for the guest, and
#                the wine-preloader hook that sends 32-bit processes to qemu
#   prefix-KEY   a WoW64 prefix made with both, copied for every new prefix
#
# Each part is cached under $TALVEX_DEPS_DIR/win32-emulation (paths.sh) and
# built only when its folder is missing. Needs root and Debian's archive
# (deb and deb-src). Safe to run again, also from several checkouts at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

log() { echo "[win32-emulation] $*" >&2; }
fail() { echo "win32-emulation: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || fail "the set-up needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/setup.sh installs it)"
mkdir -p "$emulation_base"
exec 8>"$emulation_base/.lock"
flock 8

# Runs a command in the chroot ROOT, in a mount namespace of its own that ends
# with it. Arguments before "--" are SOURCE:TARGET folders bound into the chroot.
in_chroot() {
  local root="$1"; shift
  local binds=()
  while [[ "$1" != -- ]]; do binds+=("$1"); shift; done
  shift
  unshare --mount --propagation private -- bash -euc '
    root="$1"; count="$2"; shift 2
    for ((i = 0; i < count; i++)); do
      mkdir -p "$root${1#*:}"; mount --bind "${1%%:*}" "$root${1#*:}"; shift
    done
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' in-chroot "$root" "${#binds[@]}" "${binds[@]}" "$@"
}

# The chroot gets the machine's own package sources, as deb and deb-src entries.
write_sources() {
  local root="$1"
  local host=/etc/apt/sources.list.d/debian.sources
  [[ -f "$host" ]] || fail "$host is missing: cannot tell the chroot where Debian's archive is"
  rm -f "$root/etc/apt/sources.list"
  sed -e 's/^Types:.*/Types: deb/' "$host" > "$root/etc/apt/sources.list.d/debian.sources"
  sed -e 's/^Types:.*/Types: deb-src/' "$host" > "$root/etc/apt/sources.list.d/debian-src.sources"
}

build_root() {
  local work="$emulation_root.partial"
  log "building the chroot $(basename "$emulation_root") (debootstrap, Wine)"
  rm -rf "$work"
  local mirror
  mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)"
  debootstrap --variant=minbase --arch=amd64 bookworm "$work" "${mirror:-http://deb.debian.org/debian}" \
    > "$emulation_base/debootstrap.log" 2>&1 || fail "debootstrap failed (see $emulation_base/debootstrap.log)"
  write_sources "$work"
  # The runs bind the machine's own files over these.
  cp -L /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
  cp -L /etc/hosts "$work/etc/hosts" 2>/dev/null || : > "$work/etc/hosts"
  # dpkg runs the i386 packages' maintainer scripts natively; two of glib's
  # helpers are i386 programs and fail there, which does not matter here.
  in_chroot "$work" -- bash -euc '
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends '"$(echo $emulation_root_packages)"' >/dev/null
    apt-get clean
    # Wine tries "<bindir>/wine-preloader <bindir>/wine ARGS" first for every
    # 32-bit process; Debian ships none, the tools folder holds ours.
    mkdir -p /opt/talvex-emulation /opt/talvex-home
    ln -sfn /opt/talvex-emulation/wine-preloader /usr/lib/wine/wine-preloader'
  [[ -x "$work/usr/lib/wine/wine64" && -e "$work/usr/lib/wine/wine" ]] || fail "Wine did not install in the chroot"
  mv "$work" "$emulation_root"
}

build_tools() {
  local work="$emulation_tools.partial"
  log "building qemu-i386 and the shim ($(basename "$emulation_tools"))"
  rm -rf "$work"
  mkdir -p "$work/lib/i386-linux-gnu" "$work/lib/x86_64-linux-gnu"
  in_chroot "$emulation_root" "$emulation_sources:/talvex-sources" "$work:/talvex-out" -- bash -euc '
    rm -rf /var/tmp/qemu-build; mkdir -p /var/tmp/qemu-build; cd /var/tmp/qemu-build
    apt-get update -qq
    apt-get source -qq qemu >/dev/null 2>&1 || true
    cd qemu-*/ || { echo "cannot fetch the source of qemu" >&2; exit 1; }
    for patch in /talvex-sources/qemu-*.patch; do patch -s -p1 < "$patch"; done
    mkdir build && cd build
    ../configure '"$(echo $emulation_qemu_configure)"' > configure.log
    ninja -j"$(nproc)" qemu-i386 > build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    install -m 755 qemu-i386 /talvex-out/qemu-i386
    cd / && rm -rf /var/tmp/qemu-build
    gcc -m32 -O2 -shared -fPIC -o /talvex-out/lib/i386-linux-gnu/libmap_fixed_noreplace.so \
        /talvex-sources/map_fixed_noreplace.c
    gcc -O2 -shared -fPIC -o /talvex-out/lib/x86_64-linux-gnu/libmap_fixed_noreplace.so \
        /talvex-sources/map_fixed_noreplace.c'
  install -m 755 "$emulation_sources/wine-preloader" "$work/wine-preloader"
  mv "$work" "$emulation_tools"
}

build_template() {
  local work="$emulation_template.partial"
  log "making the template prefix $(basename "$emulation_template")"
  rm -rf "$work"; mkdir -p "$work"
  # WINEDLLPATH names the i386 builtins too: without it the 64-bit side does
  # not find them and syswow64 stays empty.
  in_chroot "$emulation_root" "$emulation_tools:/opt/talvex-emulation" "$work:$work" -- \
    /usr/bin/env HOME=/opt/talvex-home WINEPREFIX="$work" WINEDEBUG=-all \
      WINEDLLPATH=/usr/lib/i386-linux-gnu/wine:/usr/lib/x86_64-linux-gnu/wine \
      WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d' \
      sh -c '/usr/lib/wine/wine64 wineboot -u >/dev/null 2>&1; /usr/lib/wine/wineserver64 -w'
  [[ -f "$work/drive_c/windows/syswow64/kernel32.dll" ]] || fail "the template prefix has no 32-bit side"
  touch "$work/.talvex-ready"
  mv "$work" "$emulation_template"
}

started=$SECONDS
[[ -d "$emulation_root" ]] || build_root
[[ -d "$emulation_tools" ]] || build_tools
[[ -d "$emulation_template" ]] || build_template
log "ready in $emulation_base ($((SECONDS - started)) s)"
