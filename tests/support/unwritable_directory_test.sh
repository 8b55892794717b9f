#!/usr/bin/env bash
# Runs unwritable_directory_check (argument 1) against a directory that cannot
# be written. Root ignores permission bits, so for root the directory becomes a
# read-only bind mount inside a private user and mount namespace. Under Wine,
# the wineserver opens the files, so a wineserver of its own is started inside
# that namespace on a prefix of its own.
set -euo pipefail
check="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/talvex-unwritable-XXXXXX")"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/ro"

if [[ -n "${TALVEX_WINE_RUN:-}" ]]; then
  export WINEPREFIX="$TALVEX_BUILD_DIR/wineprefix-unwritable"
  export TALVEX_UNWRITABLE_DIR="Z:${work//\//\\}\\ro"
  run=("$TALVEX_SOURCE_DIR/scripts/wine-run" "$WINEPREFIX" "$check")
else
  export TALVEX_UNWRITABLE_DIR="$work/ro"
  run=("$check")
fi

if [[ "$(id -u)" != 0 ]]; then
  chmod a-w "$work/ro"
  exec "${run[@]}"
fi

export WORK="$work"
exec unshare -rm bash -euo pipefail -c '
  mount --bind "$WORK/ro" "$WORK/ro"
  mount -o remount,bind,ro "$WORK/ro"
  if [[ -n "${WINEPREFIX:-}" ]]; then
    # Hide wineservers running outside, so that this namespace gets its own.
    server_dir="/tmp/.wine-$(id -u)"
    mkdir -p "$server_dir"
    mount -t tmpfs tmpfs "$server_dir"
  fi
  status=0
  "$@" || status=$?
  if [[ -n "${WINEPREFIX:-}" ]]; then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  exit "$status"
' unwritable "${run[@]}"
