#!/usr/bin/env bash
# Builds the Release benchmark tree and runs every benchmark in bench/, each of
# which prints its medians and its ratio against a reference measured in the
# same run. Every benchmark runs even when an earlier one misses its target;
# the script exits non-zero at the end if any missed (or failed).
# Usage: bench.sh [--help] [--full] [name...]   (default: all)
#   --full  the latency benchmark (latency_fresh_update) at 20 ms and 100 ms
#           round trip; without it, at 20 ms only (the full set takes about
#           45 minutes, the short one 10: most of it is curl opening a
#           connection per file)
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
latency_set=()
if [[ "${1:-}" == --full ]]; then
  latency_set=(--full)
  shift
fi
scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
bin=build/bench/bin

wanted=("$@")
missed=()
run() {
  local name="$1"; shift
  if ((${#wanted[@]})) && [[ ! " ${wanted[*]} " =~ " $name " ]]; then return; fi
  echo
  echo "=== $name"
  if ! "$@"; then missed+=("$name"); fi
}

run hash_table "$bin/hash_table_bench"
run manifest "$bin/manifest_bench"
run http_download python3 bench/http_download_bench.py "$bin/http_download_bench" 7
for script in bench/updater_*.py; do
  [[ -e "$script" ]] || continue
  run "$(basename "$script" .py)" python3 "$script" build/bench
done
run latency_fresh_update python3 bench/latency_fresh_update.py build/bench "${latency_set[@]}"
run winamp python3 bench/winamp/run_winamp_bench.py

echo
if ((${#missed[@]})); then
  echo "missed or failed: ${missed[*]}"
  exit 1
fi
echo "every benchmark met its target"
