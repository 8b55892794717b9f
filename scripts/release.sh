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

targets=(talvex-updater talvex-lite-updater orvalin gen_quorbel gen_quorbel_check talvex_host_tools)
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target "${targets[@]}"

build_dir="$root/build/win32"
version="$(cat "$build_dir/talvex-version.txt")"
# Everything is made in a folder of its own and moved into place at the end,
# so a failure (a wrong key password, say) leaves the output folder as it was.
staging="$(mktemp -d "$out/.release-XXXXXX")"
trap 'rm -rf "$staging"' EXIT
python3 "$root/release/package.py" --build-dir "$build_dir" --source-dir "$root" --out "$staging" \
  --version "$version" --source-date "$SOURCE_DATE_EPOCH" --tool-prefix i686-w64-mingw32- \
  "${package_options[@]}" >/dev/null

zip_name="talvex-support-$version-win32.zip"
made=("$zip_name" "talvex-support-$version-win32-debug.zip")
if [[ -n "$sign_key" ]]; then
  # The trusted comment carries the source date, so the signature is as reproducible as the zip.
  sign_options=(--sign "$sign_key" --timestamp "$SOURCE_DATE_EPOCH")
  [[ -z "$password_file" ]] || sign_options+=(--password-file "$password_file")
  "$build_dir/host-tools/bin/talvex-sign" "${sign_options[@]}" "$staging/$zip_name" >/dev/null
  made+=("$zip_name.minisig")
else
  # A signature left from an earlier release would not match the new zip.
  rm -f "$out/$zip_name.minisig"
fi
for name in "${made[@]}"; do
  mv -f "$staging/$name" "$out/$name"
  echo "$out/$name"
done
