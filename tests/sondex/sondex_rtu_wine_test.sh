#!/usr/bin/env bash
# sondex.exe and the MinGW calvion.dll over Modbus RTU under Wine, against
# controller-sim.exe under Wine: the whole script over RTU frames on TCP
# (controller-sim.exe --rtu-listen), then over a serial line: sondex.exe
# opens COMa and controller-sim.exe serves COMb, two COM ports of the prefix
# mapped to two pseudo-terminals (dosdevices/comN -> /dev/pts/M), whose other
# ends a small relay joins like a null-modem cable.  The serial run is at
# 19200 baud 8E1, as the demo's.
# Usage: sondex_rtu_wine_test.sh <bin-directory>
#        (run by ctest for the mingw preset, with WINEPREFIX set)
set -euo pipefail
bin=$1
: "${WINEPREFIX:?the mingw preset sets WINEPREFIX}"
here=$(dirname "${BASH_SOURCE[0]}")
source "${here}/../support/wine_test_harness.sh"
server=""

# run_script <name> <address> <port>: the whole script, its program walked.
run_script() {
  set +e
  QIR_SDK_LOG=debug timeout 120 wine "${bin}/sondex.exe" "$2" "$3" 1 4 1 50 \
    >"${work}/$1.out" 2>"${work}/$1.err"
  local status=$?
  set -e
  [ "${status}" -eq 0 ] || fail "$1: sondex.exe exited ${status}"
  grep -qF "目标: $2:$3  从站=1" "${work}/$1.out" || fail "$1: the target line does not show $2:$3"
  grep -q "=== 全流程结束（exit 0）===" "${work}/$1.out" || fail "$1: no closing line"
  local positions
  positions=$(tr -d '\r' <"${work}/$1.out" | grep "^\[程序运行 第" |
    sed -n 's/.*段索引: \([0-9]*\).*当前执行页: \([0-9]*\).*/\2:\1/p' | sort -u | wc -l)
  [ "${positions}" -ge 3 ] || fail "$1: the program did not walk its segments (${positions} positions)"
  ! grep -q ") -> 0" "${work}/$1.err" || fail "$1: a call failed"
}

stop_server() {
  kill -9 "${server}" 2>/dev/null || true
  wait "${server}" 2>/dev/null || true
  server=""
}
at_exit stop_server

# 1. RTU over TCP.
wine "${bin}/controller-sim.exe" --rtu-listen 127.0.0.1:0 --speed 600 >"${work}/sim-tcp.out" 2>&1 &
server=$!
port=$(wait_for "${work}/sim-tcp.out" 's/^rtu listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p') ||
  fail "controller-sim.exe did not listen for RTU"
run_script rtu-over-tcp rtu:127.0.0.1 "${port}"
stop_server

# 2. A serial line: two pseudo-terminals joined by a relay.
/usr/bin/python3 "${here}/../support/pty_line.py" null-modem >"${work}/relay.out" &
at_exit kill "$!"
ends=$(wait_for "${work}/relay.out" 's/^\(\/dev\/[^ ]* \/dev\/[^ ]*\)$/\1/p') || fail "the relay did not start"
read -r client_pts sim_pts <<<"${ends}"
{ map_com_port "${client_pts}" && client_port=${com_port} && map_com_port "${sim_pts}"; } ||
  fail "no two free COM ports in ${WINEPREFIX}/dosdevices"
sim_port=${com_port}
echo "${client_port} -> ${client_pts} (sondex.exe), ${sim_port} -> ${sim_pts} (controller-sim.exe)"
wine "${bin}/controller-sim.exe" --serial "${sim_port}" --baud 19200 --framing 8E1 --speed 600 \
  >"${work}/sim-serial.out" 2>&1 &
server=$!
wait_for "${work}/sim-serial.out" "s/^serial line on \(${sim_port}\)$/\1/p" >/dev/null ||
  fail "controller-sim.exe did not open ${sim_port}"
run_script serial "${client_port}" 19200
stop_server
echo "sondex.exe under Wine: the whole script over RTU on TCP and on a COM port"
