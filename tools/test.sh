#!/usr/bin/env bash
# Builds and runs the whole test suite under every preset: native
# (default, asan, tsan), then the Windows build under Wine (mingw).
# Usage: tools/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan mingw)

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j"${jobs}"
  ctest --preset "${preset}" -j"${jobs}"
done
