#!/usr/bin/env bash
# The README's main command: sets up the machine, builds every deliverable in
# all builds and runs the main job.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
scripts/build-all.sh native native-asan win64 win32
echo
echo "[demo] the native updater's usage:"
build/native/bin/talvex-updater -h || true
