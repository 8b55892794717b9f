# Sourced by the emulation's set-up and by scripts/wine32-run: where the
# 32-bit emulation lives in the dependency cache. Each part sits in a folder
# named by a hash of what it is made from, so a change to a patch, to the shim
# or to the package list builds that part afresh beside the old one, and every
# checkout finds the parts that match its own files.
#
# Sets: emulation_base, emulation_root (the amd64 chroot with Wine),
# emulation_tools (qemu-i386, the shim, the preloader hook),
# emulation_template (a WoW64 prefix made with both, copied for new prefixes).

emulation_sources="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
emulation_base="${TALVEX_DEPS_DIR:-$HOME/.cache/talvex-deps}/win32-emulation"

# What goes into the chroot: Wine for both architectures, and what building
# qemu and the shim needs.
emulation_root_packages="wine wine64 wine32:i386 libwine:i386 gcc-multilib libc6-dev
  dpkg-dev build-essential ninja-build meson python3 pkg-config libglib2.0-dev libpcre2-dev
  zlib1g-dev xz-utils ca-certificates"
# qemu is built for one target, statically, with nothing else.
emulation_qemu_configure="--target-list=i386-linux-user --static --disable-system --disable-tools
  --disable-docs --disable-werror --disable-capstone --disable-gnutls --disable-nettle --disable-gcrypt"

emulation_hash() { sha256sum | cut -c1-16; }
emulation_root_key="$(printf '%s\n' "bookworm" $emulation_root_packages | emulation_hash)"
emulation_tools_key="$(
  {
    printf '%s\n' $emulation_qemu_configure
    cat "$emulation_sources"/qemu-*.patch "$emulation_sources/map_fixed_noreplace.c" \
        "$emulation_sources/wine-preloader"
  } | emulation_hash)"
emulation_root="$emulation_base/root-$emulation_root_key"
emulation_tools="$emulation_base/tools-$emulation_tools_key"
emulation_template="$emulation_base/prefix-$emulation_root_key-$emulation_tools_key"
