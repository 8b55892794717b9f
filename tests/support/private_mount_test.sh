#!/usr/bin/env bash
# Runs a check program against a directory with a mount of its own, made in a
# private user and mount namespace so that root is bound by it too:
#   private_mount_test.sh readonly CHECK   directory is a read-only bind mount;
#                                          its path goes to TALVEX_UNWRITABLE_DIR
#   private_mount_test.sh full CHECK       directory is a 64 KiB file system;
#                                          its path goes to TALVEX_SMALL_DIR
# Under Wine the wineserver opens the files, so a wineserver of its own is
# started inside the namespace, on a prefix of its own.
set -euo pipefail
kind="$1"
check="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/talvex-mount-XXXXXX")"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/dir"

case "$kind" in
  readonly) variable=TALVEX_UNWRITABLE_DIR ;;
  full) variable=TALVEX_SMALL_DIR ;;
  *) echo "unknown mount kind $kind" >&2; exit 2 ;;
esac
if [[ -n "${TALVEX_WINE_RUN:-}" ]]; then
  export WINEPREFIX="$TALVEX_BUILD_DIR/wineprefix-private-mount-$kind"
  export "$variable=Z:${work//\//\\}\\dir"
  run=("$TALVEX_WINE_RUNNER" "$WINEPREFIX" "$check")
else
  export "$variable=$work/dir"
  run=("$check")
fi

# Without root, permission bits already make a directory read-only.
if [[ "$kind" == readonly && "$(id -u)" != 0 ]]; then
  chmod a-w "$work/dir"
  "${run[@]}"
  exit
fi

export WORK="$work" KIND="$kind"
unshare -rm bash -euo pipefail -c '
  if [[ "$KIND" == readonly ]]; then
    mount --bind "$WORK/dir" "$WORK/dir"
    mount -o remount,bind,ro "$WORK/dir"
  else
    mount -t tmpfs -o size=64k tmpfs "$WORK/dir"
  fi
  if [[ -n "${WINEPREFIX:-}" ]]; then
    # Hide wineservers running outside, so that this namespace gets its own.
    server_dir="/tmp/.wine-$(id -u)"
    mkdir -p "$server_dir"
    mount -t tmpfs tmpfs "$server_dir"
  fi
  status=0
  "$@" || status=$?
  if [[ -n "${WINEPREFIX:-}" ]]; then "$TALVEX_WINE_RUNNER" "$WINEPREFIX" --wineserver -k 2>/dev/null || true; fi
  exit "$status"
' private-mount "${run[@]}"
