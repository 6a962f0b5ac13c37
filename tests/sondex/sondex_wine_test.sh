#!/usr/bin/env bash
# sondex.exe with the MinGW calvion.dll beside it, under Wine, against
# controller-sim.exe under Wine on 127.0.0.1: the whole script walks the demo
# program's pages, and calvion.dll records it (QIR_SDK_RECORD: a header, the
# pages and whole rows, at least one per printed sample); it runs whole by localhost and by ::1 too; a refused port fails Connect at once (the refusal, not the
# time-out, in the debug log); the controller killed, or stopped (SIGSTOP),
# while sondex samples ends the script cleanly with a failed Stop; against
# tests/servers/misbehaving_controller.py (run natively, on 127.0.0.1), an
# answer for another unit id and a trickled answer fail SetPointControl in
# time with nothing printed from them, and NaN and infinities print as on
# Linux.
# Usage: sondex_wine_test.sh <bin-directory> <misbehaving_controller.py>
#        (run by ctest for the mingw preset)
set -euo pipefail
bin=$1
misbehaving=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/wine_test_harness.sh"
server=""

# start_server <speed> [<listen address>]: 127.0.0.1 unless named.
start_server() {
  local listen=${2:-127.0.0.1}
  : >"${work}/sim.out"
  wine "${bin}/controller-sim.exe" --listen "${listen}:0" --speed "$1" >"${work}/sim.out" 2>&1 &
  server=$!
  port=$(wait_for "${work}/sim.out" 's/^listening on .*:\([0-9][0-9]*\)$/\1/p') ||
    fail "controller-sim.exe did not listen on ${listen}"
}

stop_server() {
  kill -9 "${server}" 2>/dev/null || true
  wait "${server}" 2>/dev/null || true
  server=""
}
at_exit stop_server

# 1. The whole script: 600x, four one-second samples span most of the program.
start_server 600
set +e
QIR_SDK_RECORD="Z:${work}/record.csv" QIR_SDK_LOG=debug \
  wine "${bin}/sondex.exe" 127.0.0.1 "${port}" 1 4 1 50 >"${work}/run.out" 2>"${work}/run.err"
status=$?
set -e
stop_server
[ "${status}" -eq 0 ] || fail "sondex.exe exited ${status}"
grep -q "=== 全流程结束（exit 0）===" "${work}/run.out" || fail "no closing line"
positions=$(tr -d '\r' <"${work}/run.out" | grep "^\[程序运行 第" |
  sed -n 's/.*段索引: \([0-9]*\).*当前执行页: \([0-9]*\).*/\2:\1/p' | sort -u | wc -l)
[ "${positions}" -ge 3 ] || fail "the program did not walk its segments (${positions} positions)"
grep -q "LoadProgram(client=1, .*programNumber=2.*) -> 1" "${work}/run.err" || fail "sub page not loaded"
record_check=$(/usr/bin/python3 - "${work}/record.csv" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", newline="").read()
lines = text.split("\n")
if not text.startswith("time_utc,pv,pv2,sv,") or lines[-1] != "":
    print("no header, or the last row is cut")
    sys.exit(1)
rows = [l for l in lines[1:-1] if not l.startswith("#")]
stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
bad = [r for r in rows if len(r.split(",")) != 20 or not stamp.fullmatch(r.split(",")[0])]
if bad or not any(l.startswith("# page 2 segment 0:") for l in lines):
    print(f"{len(bad)} bad rows, or no page 2 lines")
    sys.exit(1)
print(len(rows))
PY
) || fail "record: ${record_check}"
samples=$(tr -d '\r' <"${work}/run.out" | grep -c "^\[程序运行 第")
[ "${record_check}" -ge "${samples}" ] || fail "record: ${record_check} rows for ${samples} samples"

# 1b. The whole script by a host name and by an IPv6 address: Wine's ws2_32
# resolves through the host's resolver; sondex prints the address as given.
ipv6=0
[ "$(cat /proc/sys/net/ipv6/conf/lo/disable_ipv6 2>/dev/null || echo 1)" = 0 ] && ipv6=1
[ "${ipv6}" = 1 ] || echo "note: IPv6 is off on lo: the run by ::1 is skipped"
for target in "localhost 127.0.0.1" "::1 [::1]"; do
  read -r address listen <<<"${target}"
  [ "${address}" != ::1 ] || [ "${ipv6}" = 1 ] || continue
  start_server 600 "${listen}"
  set +e
  QIR_SDK_LOG=debug wine "${bin}/sondex.exe" "${address}" "${port}" 1 2 1 50 >"${work}/by-name.out" 2>"${work}/by-name.err"
  status=$?
  set -e
  stop_server
  [ "${status}" -eq 0 ] || fail "by ${address}: sondex.exe exited ${status}"
  tr -d '\r' <"${work}/by-name.out" | grep -qF "目标: ${address}:${port}  从站=1" ||
    fail "by ${address}: the target line does not print the address as given"
  grep -q "=== 全流程结束（exit 0）===" "${work}/by-name.out" || fail "by ${address}: no closing line"
  [ "$(grep -c "LoadProgram(client=1, " "${work}/by-name.err")" -eq 2 ] || fail "by ${address}: pages not loaded"
done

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
  if ! wait_for "${work}/${fault}.out" '/程序运行 第2次采样/p' >/dev/null; then
    kill "${sondex}" 2>/dev/null || true
    fail "controller ${fault}: sondex.exe printed no second sample"
  fi
  kill -"${fault}" "${server}"
  wait "${sondex}"
  status=$?
  set -e
  stop_server
  [ "${status}" -eq 0 ] || fail "controller ${fault}: sondex.exe exited ${status}"
  grep -q "\[失败\] Stop" "${work}/${fault}.err" || fail "controller ${fault}: Stop did not fail"
  grep -q "=== 全流程结束（exit 0）===" "${work}/${fault}.out" || fail "controller ${fault}: no closing line"
done
# 5. The misbehaving controller, a mode at a time (the Linux python serves it).
start_misbehaving() {
  : >"${work}/bad.out"
  /usr/bin/python3 "${misbehaving}" "$1" >"${work}/bad.out" 2>&1 &
  server=$!
  port=$(wait_for "${work}/bad.out" 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p') ||
    fail "misbehaving_controller.py $1 did not listen"
}
for mode in wrong-unit trickle; do
  start_misbehaving "${mode}"
  set +e
  started=$(date +%s%N)
  QIR_SDK_LOG=debug timeout 60 wine "${bin}/sondex.exe" 127.0.0.1 "${port}" 1 1 1 50 \
    >"${work}/${mode}.out" 2>"${work}/${mode}.err"
  status=$?
  took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  set -e
  stop_server
  [ "${status}" -eq 1 ] || fail "${mode}: sondex.exe exited ${status}"
  # The program writes its line and its line end apart, so a listener's log
  # line may land between them: no end anchor.
  grep -q "^\[失败\] SetPointControl" "${work}/${mode}.err" || fail "${mode}: SetPointControl did not fail"
  ! grep -q "测量PV" "${work}/${mode}.out" || fail "${mode}: a value from a bad answer was printed"
  # Wine's start-up and the script's pauses included: a time-out per byte
  # (a trickled 13-byte answer at 150 ms a byte) would take far longer.
  [ "${took_ms}" -lt 15000 ] || fail "${mode}: sondex.exe took ${took_ms} ms"
done
grep -q "answer for unit 7, asked unit 1" "${work}/wrong-unit.err" || fail "wrong-unit: not named in the log"
grep -q "timed out after" "${work}/trickle.err" || fail "trickle: no time-out in the log"

start_misbehaving nan
set +e
wine "${bin}/sondex.exe" 127.0.0.1 "${port}" 1 1 1 50 >"${work}/nan.out" 2>"${work}/nan.err"
status=$?
set -e
stop_server
[ "${status}" -eq 0 ] || fail "nan: sondex.exe exited ${status}"
for printed in "测量PV: nan ℃   |   " "测量PV2: inf ℃" "传感器: -inf ℃" "相电流 A/B/C: nan / 2.50 / 3.50"; do
  grep -qF "${printed}" "${work}/nan.out" || fail "nan: \"${printed}\" not printed"
done
echo "sondex.exe under Wine: whole run, refused port, killed and stopped controller, bad and slow answers, NaN and infinities as expected"
