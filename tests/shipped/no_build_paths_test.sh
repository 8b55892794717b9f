#!/usr/bin/env bash
# Fails when a binary names a build-machine folder.
# Usage: no_build_paths_test.sh STRINGS FOLDER... -- BINARY...
# Each FOLDER is searched for as written, with backslashes, and resolved
# through symbolic links; the printable strings of each BINARY come from
# STRINGS (binutils, both 8-bit and 16-bit little-endian text).
set -euo pipefail
strings_tool="$1"; shift
needles=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
  for folder in "$1" "$(readlink -f "$1")"; do
    [[ -n "$folder" && "$folder" != "/" ]] || continue
    needles+=("$folder" "${folder//\//\\}")
  done
  shift
done
[[ "${1:-}" == "--" ]] || { echo "usage: $0 STRINGS FOLDER... -- BINARY..." >&2; exit 2; }
shift
[[ ${#needles[@]} -gt 0 && $# -gt 0 ]] || { echo "nothing to check" >&2; exit 2; }

status=0
for binary in "$@"; do
  [[ -f "$binary" ]] || { echo "missing: $binary" >&2; status=1; continue; }
  found="$({ "$strings_tool" -a -n 6 "$binary"; "$strings_tool" -a -n 6 -e l "$binary"; } |
    grep -F "${needles[@]/#/-e}" | sort -u || true)"
  if [[ -n "$found" ]]; then
    echo "$binary names build-machine folders:" >&2
    head -n 20 <<<"$found" >&2
    status=1
  else
    echo "$(basename "$binary"): no build-machine folder"
  fi
done
exit "$status"
