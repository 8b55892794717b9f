#!/usr/bin/env bash
# Configures and builds every preset that the README's commands use.
# Usage: build-all.sh [preset...]   (default: native native-asan win64 win32)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
presets=("$@")
((${#presets[@]})) || presets=(native native-asan win64 win32)
for preset in "${presets[@]}"; do
  echo "[build] $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
