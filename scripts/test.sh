#!/usr/bin/env bash
# The README's test command: sets up the machine, builds everything and runs
# every test: native, native with AddressSanitizer and UndefinedBehaviorSanitizer,
# the tests of work on several threads under ThreadSanitizer (its preset builds
# and selects only those), win64 under Wine, and win32 under 32-bit Wine in
# user-mode emulation. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

scripts/setup.sh --without-emulation
# The 32-bit emulation's set-up waits mostly for Debian's archive: it runs
# while the builds use the processor.
mkdir -p build
scripts/win32-emulation/setup.sh > build/win32-emulation-setup.log 2>&1 &
emulation_setup=$!
scripts/build-all.sh native native-asan native-tsan win64 win32
if ! wait "$emulation_setup"; then
  cat build/win32-emulation-setup.log >&2
  echo "[test] the 32-bit emulation could not be set up; the win32 suite fails" >&2
fi

# One X display for every Wine test of the run.
DISPLAY="$(scripts/xvfb-display)"
export DISPLAY

jobs="$(nproc)"
total_passed=0
total_failed=0
status=0

# The win32 suite spends most of its time in the emulation's program starts;
# it runs beside the other suites (its own build tree, Wine prefixes and
# wineservers; the whole-program tests each have a network namespace of
# their own), and its output follows theirs.
echo "[test] win32 (in the background, output at the end)"
ctest --preset win32 -j"$jobs" > build/win32/ctest.log 2>&1 &
win32_suite=$!

for preset in native native-asan native-tsan win64 win32; do
  echo "[test] $preset"
  log="build/$preset/ctest.log"
  if [[ "$preset" == win32 ]]; then
    if wait "$win32_suite"; then :; else status=1; fi
    cat "$log"
  elif ctest --preset "$preset" -j"$jobs" 2>&1 | tee "$log"; then :; else status=1; fi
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
