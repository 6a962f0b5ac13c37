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
work=$(mktemp -d)
server=""
link=""
cleanup() {
  [ -z "${server}" ] || kill "${server}" 2>/dev/null || true
  [ -z "${link}" ] || rm -f "${link}"
  rm -rf "${work}"
}
trap cleanup EXIT

/usr/bin/python3 "${controller}" correct --pty "${work}/line" >"${work}/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q "^serial line on " "${work}/server.out" && break
  sleep 0.05
done
pts=$(readlink "${work}/line" || true)
[ -n "${pts}" ] || { echo "FAIL: the controller did not start" >&2; cat "${work}/server.out" >&2; exit 1; }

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
SONDEX_TEST_COM_PORT="COM${number}" QIR_SDK_LOG=debug wine "${program}"
