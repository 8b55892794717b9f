#!/usr/bin/env bash
# Builds the win32 preset and writes the release:
#   dist/talvex-support-<version>-win32.zip        (the shipped files)
#   dist/talvex-support-<version>-win32-debug.zip  (their debug information)
# and, with a minisign secret key, dist/talvex-support-<version>-win32.zip.minisig.
#
# Usage: release.sh [--out DIR]
#                   [--sign SECRET_KEY_FILE [--password-file FILE]]
#                   [--cert CERT.pem --cert-key KEY.pem [--cert-password-file FILE]
#                    [--timestamp-url URL]]
#
# Time stamps come from SOURCE_DATE_EPOCH, else from the commit's time, so two
# builds of one commit give the same zips wherever and whenever they run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

die() { echo "release: $*" >&2; exit 1; }

out="$root/dist"
sign_key=""
password_file=""
package_options=()
while (($#)); do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --sign) sign_key="$2"; shift 2 ;;
    --password-file) password_file="$2"; shift 2 ;;
    --cert|--cert-key|--cert-password-file|--timestamp-url)
      (($# >= 2)) || die "$1 needs a value"
      package_options+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
[[ -z "$password_file" || -n "$sign_key" ]] || die "--password-file needs --sign"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" ||
    die "SOURCE_DATE_EPOCH is not set and $root is not a git checkout to take the commit time from"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH must be whole seconds since 1970, not '$SOURCE_DATE_EPOCH'"
export SOURCE_DATE_EPOCH

targets=(talvex-updater talvex-lite-updater orvalin gen_quorbel gen_quorbel_check)
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target "${targets[@]}"

build_dir="$root/build/win32"
version="$(cat "$build_dir/talvex-version.txt")"
python3 "$root/release/package.py" --build-dir "$build_dir" --source-dir "$root" --out "$out" \
  --version "$version" --source-date "$SOURCE_DATE_EPOCH" --tool-prefix i686-w64-mingw32- \
  "${package_options[@]}"

if [[ -n "$sign_key" ]]; then
  die "signing with a minisign key is not available yet"
fi
