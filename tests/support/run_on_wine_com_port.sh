#!/usr/bin/env bash
# Runs a Windows test program under Wine with a serial line to open: a
# pseudo-terminal whose other end answers every byte with its complement,
# mapped to a free COM port of the prefix (dosdevices/comN -> /dev/pts/M),
# named to the program in SONDEX_TEST_COM_PORT.
# Usage: run_on_wine_com_port.sh <program.exe>
#        (run by ctest for the mingw preset, with WINEPREFIX set)
set -euo pipefail
program=$1
: "${WINEPREFIX:?the mingw preset sets WINEPREFIX}"
here=$(dirname "${BASH_SOURCE[0]}")
source "${here}/wine_test_harness.sh"

/usr/bin/python3 "${here}/pty_line.py" complement >"${work}/device.out" &
at_exit kill "$!"
pts=$(wait_for "${work}/device.out" 1p) || fail "the device did not start"

map_com_port "${pts}" || fail "no free COM port in ${WINEPREFIX}/dosdevices"
echo "${com_port} -> ${pts}"
SONDEX_TEST_COM_PORT="${com_port}" wine "${program}"
