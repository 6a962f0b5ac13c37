#!/usr/bin/env bash
# The demo: installs what is missing of what it needs (tools/install_deps.sh
# demo), builds sondex, our calvion.dll and
# controller-sim, starts controller-sim on a free loopback port with its clock
# 100 times faster (so the demo program runs through all its segments, the
# three calls of the sub page included, in 30 s), runs the whole sondex script
# against it (5 s of set-point hold, 30 s of program sampling), and stops the
# server whatever happens.  The controller's course lands in
# build/demo/run.csv, one row per simulated second, and its picture in
# build/demo/run.png.  sondex runs with QIR_SDK_RECORD=build/demo/record.csv
# (started afresh each demo): the library's own record of what the program
# was told, drawn into build/demo/record.png and checked against the
# controller's trace (tools/trace_agreement.py).  controller-sim serves its front panel on a free
# loopback port too: the demo prints its address at the start, so the panel
# can be watched while sondex runs.
#
#   tools/demo.sh --keep ...                  keep the plant running after
#                                             sondex ends, to explore the panel;
#                                             Ctrl-C ends it
#   tools/demo.sh --rtu ...                   the same over Modbus RTU on a
#                                             serial line: controller-sim makes
#                                             a pseudo-terminal at 19200 baud
#                                             8E1, and sondex is given its path
#                                             and the baud rate
#
# Extra arguments replace sondex's after the address and port:
#   tools/demo.sh 1 60 10 80                  slave 1, 60 s sampling, 10 s hold at 80 ℃
# The library's settings pass through:
#   QIR_SDK_LOG=debug tools/demo.sh           the library's debug log on stderr
#   QIR_SDK_LOG=trace tools/demo.sh           and every Modbus frame in hex
#   QIR_SDK_SIM_FAIL=StartProgram tools/demo.sh   a failure path (exit code 1)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/support/startup_line.sh

keep=0
rtu=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --rtu) rtu=1 ;;
    *) break ;;
  esac
  shift
done
baud=19200

bash tools/install_deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target sondex calvion controller-sim >/dev/null

bin=build/default/bin
mkdir -p build/demo
out=build/demo/controller-sim.out
: >"${out}"
if [ "${rtu}" = 1 ]; then
  link=(--pty --baud "${baud}" --framing 8E1)
else
  link=(--listen 127.0.0.1:0)
fi
"${bin}/controller-sim" --speed 100 "${link[@]}" --trace build/demo/run.csv \
  --http 127.0.0.1:0 >"${out}" &
server=$!
trap 'kill "${server}" 2>/dev/null || true; wait "${server}" 2>/dev/null || true' EXIT INT TERM

# sondex's address and port arguments: the Modbus TCP address and port, or
# the serial line's path and its baud rate.
address=""
port=""
panel=""
for _ in $(seq 100); do
  if [ "${rtu}" = 1 ]; then
    address=$(sed -n 's/^serial line on \(\/dev\/[^ ]*\)$/\1/p' "${out}")
    [ -z "${address}" ] || port=${baud}
  else
    port=$(listening_port "${out}")
    [ -z "${port}" ] || address=127.0.0.1
  fi
  panel=$(sed -n 's/^front panel on \(http:[^ ]*\)$/\1/p' "${out}")
  [ -z "${panel}" ] || [ -z "${port}" ] || break
  kill -0 "${server}" 2>/dev/null || break
  sleep 0.1
done
if [ -z "${port}" ] || [ -z "${panel}" ]; then
  echo "controller-sim did not start listening" >&2
  exit 1
fi
if [ "${rtu}" = 1 ]; then
  echo "Modbus RTU over a pseudo-terminal: ${address} at ${baud} baud, 8E1"
  echo "controller-sim serves the serial line ${address}"
else
  echo "controller-sim listens on 127.0.0.1:${port}"
fi
echo "front panel: ${panel}"

[ $# -gt 0 ] || set -- 1 30 5 50
record=build/demo/record.csv
rm -f "${record}"
set +e
QIR_SDK_RECORD="${record}" "${bin}/sondex" "${address}" "${port}" "$@"
status=$?
set -e

if [ "${keep}" = 1 ]; then
  echo "the plant keeps running: front panel ${panel}, Modbus ${address} ${port}; Ctrl-C ends it"
  wait "${server}" 2>/dev/null || true
fi

# The trace is whole once the server has ended.
kill "${server}" 2>/dev/null || true
wait "${server}" 2>/dev/null || true
echo "controller trace: build/demo/run.csv"
if /usr/bin/python3 tools/plot_trace.py build/demo/run.csv build/demo/run.png; then
  echo "controller plot:  build/demo/run.png"
fi
echo "library record:   ${record}"
if /usr/bin/python3 tools/plot_trace.py "${record}" build/demo/record.png; then
  echo "record plot:      build/demo/record.png"
fi
if /usr/bin/python3 tools/trace_agreement.py "${record}" build/demo/run.csv; then
  echo "the record agrees with the controller's trace"
elif [ "${status}" = 0 ]; then
  status=1
fi
exit "${status}"
