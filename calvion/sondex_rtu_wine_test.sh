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
work=$(mktemp -d)
server=""
relay=""
links=()
cleanup() {
  [ -z "${server}" ] || kill -9 "${server}" 2>/dev/null || true
  [ -z "${relay}" ] || kill "${relay}" 2>/dev/null || true
  for link in "${links[@]}"; do rm -f "${link}"; done
  rm -rf "${work}"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*; do echo "--- ${f##*/}"; cat "${f}"; done >&2
  exit 1
}

# wait_for <file> <sed expression>: prints what the expression extracts once
# the file holds it (Wine's console adds a carriage return).
wait_for() {
  local found=""
  for _ in $(seq 300); do
    found=$(tr -d '\r' <"$1" | sed -n "$2" | head -n 1)
    [ -z "${found}" ] || { echo "${found}"; return 0; }
    sleep 0.1
  done
  return 1
}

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

# 1. RTU over TCP.
wine "${bin}/controller-sim.exe" --rtu-listen 127.0.0.1:0 --speed 600 >"${work}/sim-tcp.out" 2>&1 &
server=$!
port=$(wait_for "${work}/sim-tcp.out" 's/^rtu listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p') ||
  fail "controller-sim.exe did not listen for RTU"
run_script rtu-over-tcp rtu:127.0.0.1 "${port}"
stop_server

# 2. A serial line: two pseudo-terminals joined by a relay.
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/support/pty_line.py" null-modem >"${work}/relay.out" &
relay=$!
ends=$(wait_for "${work}/relay.out" 's/^\(\/dev\/[^ ]* \/dev\/[^ ]*\)$/\1/p') || fail "the relay did not start"
read -r client_pts sim_pts <<<"${ends}"
mkdir -p "${WINEPREFIX}/dosdevices"
ports=()
for n in $(seq 5 99); do
  [ "${#ports[@]}" -lt 2 ] || break
  pts=${client_pts}
  [ "${#ports[@]}" -eq 0 ] || pts=${sim_pts}
  if ln -s "${pts}" "${WINEPREFIX}/dosdevices/com${n}" 2>/dev/null; then
    ports+=("COM${n}")
    links+=("${WINEPREFIX}/dosdevices/com${n}")
  fi
done
[ "${#ports[@]}" -eq 2 ] || fail "no two free COM ports in ${WINEPREFIX}/dosdevices"
echo "${ports[0]} -> ${client_pts} (sondex.exe), ${ports[1]} -> ${sim_pts} (controller-sim.exe)"
wine "${bin}/controller-sim.exe" --serial "${ports[1]}" --baud 19200 --framing 8E1 --speed 600 \
  >"${work}/sim-serial.out" 2>&1 &
server=$!
wait_for "${work}/sim-serial.out" "s/^serial line on \(${ports[1]}\)$/\1/p" >/dev/null ||
  fail "controller-sim.exe did not open ${ports[1]}"
run_script serial "${ports[0]}" 19200
stop_server
echo "sondex.exe under Wine: the whole script over RTU on TCP and on a COM port"
