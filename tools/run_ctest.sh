#!/usr/bin/env bash
# Runs one preset's tests.  tools/test.sh starts it inside a network namespace
# that has only loopback, so that nothing a test does can leave the machine.
# Usage: tools/run_ctest.sh <preset> [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift

if [ "${SONDEX_IN_LOOPBACK_NETNS:-0}" = 1 ]; then
  ip link set lo up
fi

# Wine for the mingw preset: a prefix of its own under the build tree, no
# debug chatter, and no offer to install .NET or a browser engine.  The same
# values are in the preset, for runs without this script.  wineserver opens
# the sockets of every Windows process, so it starts here, inside the
# namespace.
if [ "${preset}" = mingw ]; then
  export WINEDEBUG=-all
  export WINEPREFIX="${PWD}/build/mingw/wineprefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "${WINEPREFIX}"
  # One wineserver for the whole run instead of one started and stopped by
  # every test executable.  A server left from an earlier run is stopped and
  # waited for first: processes that meet one still shutting down can hang.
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
fi

jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset "${preset}" -j"${jobs}" "$@"
