#!/usr/bin/env bash
# The README's test command: sets up the machine, builds everything and runs
# every test: native, native with sanitizers, and win64 under Wine; win32 is
# built and its shipped files checked.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

scripts/setup.sh
scripts/build-all.sh native native-asan win64 win32

# One X display for every Wine test of the run.
DISPLAY="$(scripts/xvfb-display)"
export DISPLAY

jobs="$(nproc)"
total_passed=0
total_failed=0
status=0
# win32 runs no program; its tests check the shipped files on this host.
for preset in native native-asan win64 win32; do
  echo "[test] $preset"
  log="build/$preset/ctest.log"
  if ctest --preset "$preset" -j"$jobs" 2>&1 | tee "$log"; then :; else status=1; fi
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n1 || true)"
  if [[ -z "$line" ]]; then
    echo "[test] $preset: no test summary" >&2
    status=1
    continue
  fi
  failed="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  count="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  total_failed=$((total_failed + failed))
  total_passed=$((total_passed + count - failed))
done

echo
echo "$total_passed passed, $total_failed failed"
if ((total_failed > 0)); then status=1; fi
exit "$status"
