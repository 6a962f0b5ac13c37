#!/usr/bin/env bash
# Benchmark, by hand (not a test): 100 clients, each polling one unit's
# telemetry record (three reads) at 10 Hz for 60 s, against a plant of 8
# units (the clients spread over them) and against one unit; for each, the
# polls that failed, the poll latency (p50, p99) and controller-sim's CPU time
# and peak resident memory.
# Usage: simulator/bench/run_plant_bench.sh [preset]   (default: default; build it first)
# SECONDS_PER_RUN=N shortens each run; CLIENTS and HZ change the load.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${1:-default}
sim=build/${preset}/bin/controller-sim
[ -x "${sim}" ] || { echo "build ${sim} first (cmake --build --preset ${preset} --target controller-sim)" >&2; exit 1; }
out=build/bench
mkdir -p "${out}"
g++ -O2 -std=c++17 -Wall -Wextra -pthread -o "${out}/telemetry_poll_client" \
  simulator/bench/telemetry_poll_client.cc $(pkg-config --cflags --libs libmodbus)

seconds=${SECONDS_PER_RUN:-60}
clients=${CLIENTS:-100}
hz=${HZ:-10}
ticks=$(getconf CLK_TCK)
pid=""
trap '[ -z "${pid}" ] || kill "${pid}" 2>/dev/null || true' EXIT

run() {  # run UNITS-OPTION UNIT-COUNT
  local fifo="${out}/line.$$" line port before after
  rm -f "${fifo}"; mkfifo "${fifo}"
  "${sim}" --listen 127.0.0.1:0 --max-connections $((clients + 10)) $1 >"${fifo}" &
  pid=$!
  read -r line <"${fifo}"
  rm -f "${fifo}"
  port=${line##*:}
  before=$(awk '{print $14 + $15}' "/proc/${pid}/stat")
  set +e
  "${out}/telemetry_poll_client" "${port}" "$2" "${clients}" "${hz}" "${seconds}"
  set -e
  after=$(awk '{print $14 + $15}' "/proc/${pid}/stat")
  awk -v t=$((after - before)) -v hz="${ticks}" -v s="${seconds}" \
    'BEGIN { printf "controller-sim CPU time: %.2f s over the %d s run (%.1f %% of one core)\n", t / hz, s, 100 * t / hz / (s + 0.5) }'
  grep -E 'VmHWM' "/proc/${pid}/status" | awk '{ printf "controller-sim peak RSS: %.1f MiB\n", $2 / 1024 }'
  kill "${pid}"; wait "${pid}" 2>/dev/null || true
  pid=""
}

echo "== a plant of 8 units (${preset}) =="
run "--units 1-8" 8
echo "== one unit (${preset}) =="
run "--slave 1" 1
