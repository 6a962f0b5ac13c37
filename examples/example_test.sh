#!/usr/bin/env bash
# The example caller against controller-sim on a free loopback port: it
# prints three samples, each with the values a controller always sends, and
# exits 0 with nothing on stderr.  Where it cannot get them it exits 1 with
# one line naming the step that failed, within its time-outs.
# Usage: example_test.sh <telemetry_example> <controller-sim>
set -euo pipefail
example=$1
simulator=$2
here=$(cd "$(dirname "$0")" && pwd)
source "${here}/../tests/support/startup_line.sh"

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "${server}" ] || kill -9 "${server}" 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*.out "${work}"/*.err; do
    [ -f "${f}" ] && { echo "--- ${f##*/}"; cat "${f}"; }
  done >&2
  exit 1
}

"${simulator}" --listen 127.0.0.1:0 >"${work}/sim.out" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(listening_port "${work}/sim.out")
  [ -z "${port}" ] || break
  sleep 0.05
done
[ -n "${port}" ] || fail "controller-sim did not listen"

# run NAME ARGS...: the example's exit status; its output in NAME.out/.err.
run() {
  local name=$1
  shift
  local status=0
  timeout 30 "${example}" "$@" >"${work}/${name}.out" 2>"${work}/${name}.err" || status=$?
  [ "${status}" -ne 124 ] || fail "${name}: the example did not finish within 30 s"
  return "${status}"
}

# 1. Three samples: pv, sv and op are always sent, so each carries numbers.
run samples 127.0.0.1 "${port}" 1 || fail "the example exited $? against controller-sim"
number='-?[0-9]+\.[0-9]{2}'
[ "$(cut -d: -f1 "${work}/samples.out")" = "$(printf 'sample %d\n' 1 2 3)" ] ||
  fail "the example did not print samples 1 to 3 and no more"
grep -Eqvx "sample [123]: pv=${number} sv=${number} op=${number}( segment=-?[0-9]+)?" \
  "${work}/samples.out" && fail "a sample lacks pv, sv or op"
[ ! -s "${work}/samples.err" ] || fail "the example wrote to stderr on success"
echo "the example printed three samples from controller-sim"

# 2. Failures: exit status 1, one line on stderr naming the step and the
#    target, no sample.
expect_failure() {  # expect_failure NAME EXPECTED-TEXT ARGS...
  local name=$1 expected=$2 status=0
  shift 2
  run "${name}" "$@" || status=$?
  [ "${status}" -eq 1 ] || fail "${name}: exit status ${status}, not 1"
  [ "$(wc -l <"${work}/${name}.err")" -eq 1 ] || fail "${name}: not one line on stderr"
  grep -qF -- "${expected}" "${work}/${name}.err" || fail "${name}: stderr does not say '${expected}'"
  [ ! -s "${work}/${name}.out" ] || fail "${name}: printed samples"
  echo "${name}: $(cat "${work}/${name}.err")"
}
# controller-sim serves unit 1 alone and leaves unit 9 unanswered: Connect
# fails after the response time-out.
expect_failure silent_slave "cannot connect to the controller (127.0.0.1 port ${port}, slave 9)" \
  127.0.0.1 "${port}" 9
kill -9 "${server}"; wait "${server}" 2>/dev/null || true; server=""
expect_failure nothing_listening "cannot connect to the controller (127.0.0.1 port ${port}, slave 1)" \
  127.0.0.1 "${port}" 1
usage="usage: telemetry_example [address [port [slave]]]"
expect_failure port_not_a_number "${usage}" 127.0.0.1 http 1
expect_failure slave_out_of_range "${usage}" 127.0.0.1 "${port}" 256
expect_failure too_many_arguments "${usage}" 127.0.0.1 "${port}" 1 extra
