# shellcheck shell=bash
# Sourced by the package tests that run the shipped Windows programs under
# Wine: sondex.exe's whole script, run from a directory of shipped files
# against that directory's controller-sim.exe on a free loopback port.
# The caller defines `fail MESSAGE` (which exits), exports WINEPREFIX and
# has started its wineserver.
source "$(dirname "${BASH_SOURCE[0]}")/startup_line.sh"

# start_sim_under_wine <program directory> <work directory>: starts the
# directory's controller-sim.exe on a free loopback port, its output in
# sim.out; sets `server` (its process id, for the caller's EXIT trap to
# kill) and `port`, or fails.
start_sim_under_wine() {
  local dir=$1 work=$2
  (cd "${dir}" && exec wine controller-sim.exe --listen 127.0.0.1:0 --speed 600) >"${work}/sim.out" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 300); do
    port=$(listening_port "${work}/sim.out")
    [ -z "${port}" ] || break
    sleep 0.1
  done
  [ -n "${port}" ] || fail "controller-sim.exe did not listen"
}

stop_sim_under_wine() {
  kill -9 "${server}"
  wait "${server}" 2>/dev/null || true
  server=""
}

# run_sondex_under_wine <program directory> <work directory>: the whole
# script against the started controller-sim.exe, with the library's debug
# log; writes run.out and run.err and sets `sondex_status`.
run_sondex_under_wine() {
  local dir=$1 work=$2
  set +e
  (cd "${dir}" && QIR_SDK_LOG=debug wine sondex.exe 127.0.0.1 "${port}" 1 2 1 50) \
    >"${work}/run.out" 2>"${work}/run.err"
  sondex_status=$?
  set -e
}

# check_sondex_run <work directory> <version>: fails unless sondex.exe
# exited 0 with the script's closing lines, the library's log begins with
# the version and holds no other line than the library's.
check_sondex_run() {
  local work=$1 version=$2 closing
  [ "${sondex_status}" -eq 0 ] || fail "sondex.exe exited ${sondex_status}"
  closing=$(printf '\n--- Stop ---\n[成功] Stop\n\n=== 全流程结束（exit 0）===')
  [ "$(tr -d '\r' <"${work}/run.out" | tail -n 5)" = "${closing}" ] || fail "sondex.exe's closing lines differ"
  [ "$(tr -d '\r' <"${work}/run.err" | head -n 1)" = "[calvion] calvion.dll ${version}" ] ||
    fail "the library's log does not begin with its version"
  ! tr -d '\r' <"${work}/run.err" | grep -v '^\[calvion\] ' >/dev/null || fail "sondex.exe reported a failure"
}

# run_script_under_wine <program directory> <work directory> <version>:
# the three above in one: the whole script against the directory's own
# controller-sim.exe, checked.
run_script_under_wine() {
  start_sim_under_wine "$1" "$2"
  run_sondex_under_wine "$1" "$2"
  stop_sim_under_wine
  check_sondex_run "$2" "$3"
}
