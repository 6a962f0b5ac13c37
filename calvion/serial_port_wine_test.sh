#!/usr/bin/env bash
# The Windows serial line under Wine: a pseudo-terminal whose other end
# answers every byte with its complement, mapped to a free COM port of the
# prefix (dosdevices/comN -> /dev/pts/M), and the MinGW test program opening
# it as COMN.
# Usage: serial_port_wine_test.sh <serial_port_wine_test.exe>
#        (run by ctest for the mingw preset, with WINEPREFIX set)
set -euo pipefail
program=$1
: "${WINEPREFIX:?the mingw preset sets WINEPREFIX}"
here=$(dirname "${BASH_SOURCE[0]}")
source "${here}/wine_test_harness.sh"

/usr/bin/python3 "${here}/../tests/support/pty_line.py" complement >"${work}/device.out" &
at_exit kill "$!"
pts=$(wait_for "${work}/device.out" 1p) || fail "the device did not start"

map_com_port "${pts}" || fail "no free COM port in ${WINEPREFIX}/dosdevices"
echo "${com_port} -> ${pts}"
SONDEX_TEST_COM_PORT="${com_port}" wine "${program}"
