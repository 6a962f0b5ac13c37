#!/usr/bin/env bash
# sondex.exe with the MinGW calvion.dll beside it, under Wine, against
# controller-sim.exe under Wine on 127.0.0.1: the whole script walks the demo
# program's pages; a refused port fails Connect at once (the refusal, not the
# time-out, in the debug log); the controller killed, or stopped (SIGSTOP),
# while sondex samples ends the script cleanly with a failed Stop.
# Usage: sondex_wine_test.sh <bin-directory>    (run by ctest for the mingw preset)
set -euo pipefail
bin=$1
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "${server}" ] || kill -9 "${server}" 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*; do echo "--- ${f##*/}"; cat "${f}"; done >&2
  exit 1
}

start_server() {
  : >"${work}/sim.out"
  wine "${bin}/controller-sim.exe" --listen 127.0.0.1:0 --speed "$1" >"${work}/sim.out" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 300); do
    port=$(tr -d '\r' <"${work}/sim.out" | sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')
    [ -z "${port}" ] || return 0
    sleep 0.1
  done
  fail "controller-sim.exe did not listen"
}

stop_server() {
  kill -9 "${server}" 2>/dev/null || true
  wait "${server}" 2>/dev/null || true
  server=""
}

# 1. The whole script: 600x, four one-second samples span most of the program.
start_server 600
set +e
QIR_SDK_LOG=debug wine "${bin}/sondex.exe" 127.0.0.1 "${port}" 1 4 1 50 >"${work}/run.out" 2>"${work}/run.err"
status=$?
set -e
stop_server
[ "${status}" -eq 0 ] || fail "sondex.exe exited ${status}"
grep -q "=== 全流程结束（exit 0）===" "${work}/run.out" || fail "no closing line"
positions=$(tr -d '\r' <"${work}/run.out" | grep "^\[程序运行 第" |
  sed -n 's/.*段索引: \([0-9]*\).*当前执行页: \([0-9]*\).*/\2:\1/p' | sort -u | wc -l)
[ "${positions}" -ge 3 ] || fail "the program did not walk its segments (${positions} positions)"
grep -q "LoadProgram(client=1, .*programNumber=2.*) -> 1" "${work}/run.err" || fail "sub page not loaded"

# 2. A refused port: the library sees the refusal instead of waiting out 1000 ms.
refused=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
set +e
QIR_SDK_LOG=debug wine "${bin}/sondex.exe" 127.0.0.1 "${refused}" 1 0 0 50 >"${work}/refused.out" 2>"${work}/refused.err"
status=$?
set -e
[ "${status}" -eq 1 ] || fail "refused port: sondex.exe exited ${status}"
grep -q "connection refused" "${work}/refused.err" || fail "refused port: no refusal in the log"

# 3 and 4. The controller killed, then one stopped, while sondex samples its
# program: no hang (the listener's stop cuts its wait short, Stop fails after
# its 1 s time-out), a failed Stop, the closing line.
for fault in KILL STOP; do
  start_server 100
  set +e
  timeout 60 wine "${bin}/sondex.exe" 127.0.0.1 "${port}" 1 6 0 50 >"${work}/${fault}.out" 2>"${work}/${fault}.err" &
  sondex=$!
  for _ in $(seq 200); do
    grep -q "程序运行 第2次采样" "${work}/${fault}.out" 2>/dev/null && break
    sleep 0.05
  done
  kill -"${fault}" "${server}"
  wait "${sondex}"
  status=$?
  set -e
  stop_server
  [ "${status}" -eq 0 ] || fail "controller ${fault}: sondex.exe exited ${status}"
  grep -q "\[失败\] Stop" "${work}/${fault}.err" || fail "controller ${fault}: Stop did not fail"
  grep -q "=== 全流程结束（exit 0）===" "${work}/${fault}.out" || fail "controller ${fault}: no closing line"
done
echo "sondex.exe under Wine: whole run, refused port, killed and stopped controller as expected"
