#!/usr/bin/env bash
# Cross-builds OpenSSL 3 and Lua 5.1.5 for both mingw-w64 targets from Debian's
# source archive into a cache outside the checkout, keyed by version and target.
# A cached build is reused; running this again is cheap.
#
# Result, per target triplet T:
#   $TALVEX_DEPS_DIR/T/openssl-r2 -> openssl-<version>-r2 (include/, lib/libssl.a, lib/libcrypto.a)
#   $TALVEX_DEPS_DIR/T/lua        -> lua-<version>        (include/, lib/lua51.dll, lib/liblua51.dll.a, bin/lua.exe)
# The OpenSSL folder and its link carry the configuration revision (r2), so a
# build with other Configure options never replaces one that a build tree
# still uses; cmake/toolchains/mingw-w64-common.cmake names the same link.
set -euo pipefail

DEPS_DIR="${TALVEX_DEPS_DIR:-$HOME/.cache/talvex-deps}"
TARGETS=(x86_64-w64-mingw32 i686-w64-mingw32)
JOBS="$(nproc)"
SRC_DIR="$DEPS_DIR/src"
mkdir -p "$SRC_DIR"

log() { echo "[deps] $*" >&2; }

# Debian's source archive is reached through a deb-src twin of the system's deb entries.
ensure_deb_src() {
  local twin=/etc/apt/sources.list.d/talvex-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list 2>/dev/null; then
    log "adding deb-src entries ($twin)"
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$twin"
    apt-get update -qq
  fi
}

# Fetches the upstream tarball of a Debian source package once; prints its path.
fetch_orig() {
  local pkg="$1" pattern="$2" found
  found="$(ls "$SRC_DIR"/$pattern 2>/dev/null | sort -V | tail -n1 || true)"
  if [[ -z "$found" ]]; then
    ensure_deb_src
    log "fetching Debian source of $pkg"
    # The .dsc of a security update can be missing while the tarball arrives.
    (cd "$SRC_DIR" && apt-get source --download-only "$pkg" >/dev/null 2>&1 || true)
    found="$(ls "$SRC_DIR"/$pattern 2>/dev/null | sort -V | tail -n1 || true)"
    [[ -n "$found" ]] || { echo "cannot fetch the source of $pkg" >&2; exit 1; }
  fi
  echo "$found"
}

# OpenSSL's configuration revision; cmake/toolchains/mingw-w64-common.cmake
# names the same link.
OPENSSL_REVISION=r2

# Where the Windows OpenSSL would look for files of its own. OpenSSL compiles
# these folders into the library: the default openssl.cnf, the default trust
# anchors (cert.pem, certs/) and the engine and provider modules it loads by
# name. Left at their defaults they name the build folder, which on a player's
# machine reads as C:\root\.cache\..., a folder any user may create: a planted
# openssl.cnf could load a module into the elevated updater, a planted cert.pem
# would be trusted. So the library loads no configuration at start-up
# (no-autoload-config), the program never asks for the default trust anchors
# on Windows, and every folder is one that cannot exist: '<' is a wildcard
# character that Windows accepts in no file or folder name, so no user and no
# administrator can create it or put anything in it. (A real system folder
# such as one under C:\Windows or Program Files would be writable by every
# administrator and by other programs' installers; a build path leaks the
# build machine's layout into the shipped files and differs between builds.)
OPENSSL_NO_DIR='/<no-openssl-dir>'

build_openssl() {
  local triplet="$1" tarball="$2" version="$3"
  local prefix="$DEPS_DIR/$triplet/openssl-$version-$OPENSSL_REVISION"
  if [[ -f "$prefix/.complete" ]]; then
    log "openssl $version ($OPENSSL_REVISION) for $triplet: cached"
  else
    log "building openssl $version ($OPENSSL_REVISION) for $triplet"
    local work; work="$(mktemp -d)"
    tar -xzf "$tarball" -C "$work"
    local target=mingw64; [[ "$triplet" == i686-* ]] && target=mingw
    # ENGINESDIR and MODULESDIR are make variables, not Configure options.
    local folders=("ENGINESDIR=$OPENSSL_NO_DIR/engines-3" "MODULESDIR=$OPENSSL_NO_DIR/ossl-modules")
    (
      cd "$work"/openssl-*
      ./Configure "$target" --cross-compile-prefix="$triplet-" no-shared no-tests no-autoload-config \
        --prefix="$prefix" --libdir=lib --openssldir="$OPENSSL_NO_DIR" >/dev/null
      make -j"$JOBS" "${folders[@]}" build_libs >/dev/null
      make "${folders[@]}" install_dev >/dev/null
    )
    rm -rf "$work"
    # What the library reports as its folders; a build path here would be a fault.
    if grep -rqs -- "$prefix" "$prefix/lib/libcrypto.a" "$prefix/lib/libssl.a"; then
      echo "openssl for $triplet still names its build folder" >&2
      exit 1
    fi
    touch "$prefix/.complete"
  fi
  ln -sfn "openssl-$version-$OPENSSL_REVISION" "$DEPS_DIR/$triplet/openssl-$OPENSSL_REVISION"
}

build_lua() {
  local triplet="$1" tarball="$2" version="$3"
  local prefix="$DEPS_DIR/$triplet/lua-$version"
  if [[ -f "$prefix/.complete" ]]; then
    log "lua $version for $triplet: cached"
  else
    log "building lua $version for $triplet"
    local work; work="$(mktemp -d)"
    tar -xzf "$tarball" -C "$work"
    (
      cd "$work"/lua-*/src
      make mingw CC="$triplet-gcc" AR="$triplet-ar rcu" RANLIB="$triplet-ranlib" >/dev/null 2>&1
      mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin"
      cp lua.h luaconf.h lualib.h lauxlib.h ../etc/lua.hpp "$prefix/include/"
      cp lua51.dll "$prefix/lib/"
      cp lua51.dll lua.exe luac.exe "$prefix/bin/"
      # An import library so that modules link against the host's lua51.dll.
      "$triplet-dlltool" -D lua51.dll -l "$prefix/lib/liblua51.dll.a" \
        --export-all-symbols *.o 2>/dev/null || true
      if [[ ! -s "$prefix/lib/liblua51.dll.a" ]]; then
        gendef - lua51.dll > lua51.def
        "$triplet-dlltool" -D lua51.dll -d lua51.def -l "$prefix/lib/liblua51.dll.a"
      fi
    )
    rm -rf "$work"
    touch "$prefix/.complete"
  fi
  ln -sfn "lua-$version" "$DEPS_DIR/$triplet/lua"
}

openssl_tar="$(fetch_orig openssl 'openssl_3.*.orig.tar.gz')"
openssl_version="$(basename "$openssl_tar" | sed -e 's/^openssl_//' -e 's/\.orig\.tar\.gz$//')"
lua_tar="$(fetch_orig lua5.1 'lua5.1_5.1.5*.orig.tar.gz')"
lua_version=5.1.5

for triplet in "${TARGETS[@]}"; do
  mkdir -p "$DEPS_DIR/$triplet"
  build_lua "$triplet" "$lua_tar" "$lua_version"
done
pids=()
for triplet in "${TARGETS[@]}"; do
  build_openssl "$triplet" "$openssl_tar" "$openssl_version" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
log "ready in $DEPS_DIR"
