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

# Wine for the mingw preset: a prefix of its own under the build tree, no
# debug chatter, and no offer to install .NET or a browser engine.  The same
# values are in the preset, for runs without this script.
wine_environment() {
  export WINEDEBUG=-all
  export WINEPREFIX="${PWD}/build/mingw/wineprefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "${WINEPREFIX}"
  # One wineserver for the whole build and test run instead of one started
  # and stopped by every test executable.  A server left from an earlier run
  # is stopped and waited for first: processes that meet one still shutting
  # down can hang.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p || true
  trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    echo "Creating the Wine prefix ${WINEPREFIX}"
    wineboot -i >/dev/null 2>&1
  fi
  # Bring Wine's services up once, before tests start processes in parallel.
  wine cmd /c exit >/dev/null 2>&1 || true
}

for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  [ "${preset}" != mingw ] || wine_environment
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j"${jobs}"
  ctest --preset "${preset}" -j"${jobs}"
done
