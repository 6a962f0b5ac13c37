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
  # Its output goes to a file: a pseudo-terminal that a COM-port test opens
  # becomes the server's controlling terminal, and when the test closes it
  # the hang-up makes the server dump its object table, tens of thousands
  # of lines that would bury the test log (and stall every Windows process
  # while a slow reader drains them).
  wineserver -p >"${PWD}/build/mingw/wineserver.log" 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    echo "Creating the Wine prefix ${WINEPREFIX}"
    wineboot -i >/dev/null 2>&1
  fi
  # Bring Wine's services up once, before tests start processes in parallel.
  wine cmd /c exit >/dev/null 2>&1 || true
fi

# Most tests wait (on sockets, lines, child processes and clocks), so twice
# as many run at once as there are cores; the few that keep a core busy for
# long say so with their PROCESSORS property and count double.
jobs=$(( $(nproc 2>/dev/null || echo 2) * 2 ))
if [ "${preset}" != mingw ]; then
  exec ctest --preset "${preset}" -j"${jobs}" "$@"
fi

# Under Wine a test that fails is run once more (the preset's repeat
# setting): a Windows process can fail to start or to exit cleanly for
# reasons of the emulator alone.  Both runs stay in the log, and every test
# that failed a run is named after the summary, so that a test of ours that
# is flaky under Wine still shows.
log="${PWD}/build/mingw/ctest.log"
status=0
ctest --preset "${preset}" -j"${jobs}" "$@" 2>&1 | tee "${log}" || status=$?
retried=$(sed -En 's/^[0-9/ ]*Test +#[0-9]+: ([^ ]+) .*\*\*\*(Failed|Timeout|Exception).*/\1/p' "${log}" | sort -u)
if [ -n "${retried}" ]; then
  echo "Failed a run under Wine (the summary above says whether the second run passed):"
  sed 's/^/  /' <<<"${retried}"
fi
exit "${status}"
