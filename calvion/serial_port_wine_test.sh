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
work=$(mktemp -d)
device=""
link=""
cleanup() {
  [ -z "${device}" ] || kill "${device}" 2>/dev/null || true
  [ -z "${link}" ] || rm -f "${link}"
  rm -rf "${work}"
}
trap cleanup EXIT

/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/support/pty_line.py" complement >"${work}/device.out" &
device=$!
pts=""
for _ in $(seq 100); do
  pts=$(sed -n 1p "${work}/device.out")
  [ -z "${pts}" ] || break
  sleep 0.05
done
[ -n "${pts}" ] || { echo "FAIL: the device did not start" >&2; exit 1; }

mkdir -p "${WINEPREFIX}/dosdevices"
number=""
for n in $(seq 5 99); do
  if ln -s "${pts}" "${WINEPREFIX}/dosdevices/com${n}" 2>/dev/null; then
    number=${n}
    link="${WINEPREFIX}/dosdevices/com${n}"
    break
  fi
done
[ -n "${number}" ] || { echo "FAIL: no free COM port in ${WINEPREFIX}/dosdevices" >&2; exit 1; }
echo "COM${number} -> ${pts}"
SONDEX_TEST_COM_PORT="COM${number}" wine "${program}"
