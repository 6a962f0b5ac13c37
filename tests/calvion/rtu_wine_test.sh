#!/usr/bin/env bash
# The MinGW calvion.dll under Wine on a COM port: the misbehaving controller
# of tests/servers (in its correct mode) serves RTU on a pseudo-terminal,
# which a free COM port of the prefix maps to (dosdevices/comN -> /dev/pts/M),
# and the MinGW test program speaks to it through calvion.dll as COMN.
# Usage: rtu_wine_test.sh <rtu_wine_test.exe> <misbehaving_controller.py>
#        (run by ctest for the mingw preset, with WINEPREFIX set)
set -euo pipefail
program=$1
controller=$2
: "${WINEPREFIX:?the mingw preset sets WINEPREFIX}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/wine_test_harness.sh"

/usr/bin/python3 "${controller}" correct --pty "${work}/line" >"${work}/server.out" 2>&1 &
at_exit kill "$!"
wait_for "${work}/server.out" '/^serial line on /p' >/dev/null || fail "the controller did not start"
pts=$(readlink "${work}/line") || fail "the controller did not start"

map_com_port "${pts}" || fail "no free COM port in ${WINEPREFIX}/dosdevices"
echo "${com_port} -> ${pts}"
SONDEX_TEST_COM_PORT="${com_port}" QIR_SDK_LOG=debug wine "${program}"
