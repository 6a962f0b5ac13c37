#!/usr/bin/env bash
# Benchmark, by hand (not a test): controller-sim against a minimal libmodbus
# server in the same run, both on 127.0.0.1; then controller-sim's CPU time
# over 60 idle seconds at speed 1.
# Usage: simulator/bench/run_bench.sh [preset]   (default: default; build it first)
# IDLE_SECONDS=N shortens the idle measurement.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${1:-default}
sim=build/${preset}/bin/controller-sim
[ -x "${sim}" ] || { echo "build ${sim} first (cmake --build --preset ${preset} --target controller-sim)" >&2; exit 1; }
out=build/bench
mkdir -p "${out}"
g++ -O2 -std=c++17 -Wall -Wextra -o "${out}/libmodbus_reference_server" \
  simulator/bench/libmodbus_reference_server.cc $(pkg-config --cflags --libs libmodbus)
g++ -O2 -std=c++17 -Wall -Wextra -pthread -o "${out}/modbus_bench_client" \
  simulator/bench/modbus_bench_client.cc $(pkg-config --cflags --libs libmodbus)

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# Starts a server whose first line is "listening on ADDRESS:PORT"; sets port and pid.
start() {
  local fifo="${out}/line.$$"
  rm -f "${fifo}"; mkfifo "${fifo}"
  "$@" > "${fifo}" &
  pid=$!
  pids+=("${pid}")
  local line
  read -r line < "${fifo}"
  rm -f "${fifo}"
  port=${line##*:}
}

start "${sim}" --listen 127.0.0.1:0
sim_pid=${pid}; sim_port=${port}
start "${out}/libmodbus_reference_server" 15020
ref_port=${port}

echo "== controller-sim (${preset}) =="
"${out}/modbus_bench_client" "${sim_port}" 3
echo "== libmodbus reference server =="
"${out}/modbus_bench_client" "${ref_port}" 3

kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true
start "${sim}" --listen 127.0.0.1:0 --speed 1
idle=${IDLE_SECONDS:-60}
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(cpu "${pid}")
sleep "${idle}"
after=$(cpu "${pid}")
echo "== controller-sim idle at speed 1 =="
awk -v t=$((after - before)) -v hz="${ticks}" -v s="${idle}" \
  'BEGIN { printf "CPU time over %d idle seconds: %.3f s\n", s, t / hz }'
