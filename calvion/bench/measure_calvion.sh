#!/usr/bin/env bash
# Measures calvion.dll: the listener's stop latency and its cadence drift over
# 60 s (listener_bench), then the CPU time and peak memory of a 30-second
# demo run of sondex against it.  Takes about two minutes.
#
#   calvion/bench/measure_calvion.sh [build-directory=build/default]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
bin="$build/bin"

if [ ! -x /usr/bin/time ]; then
  echo "needs GNU time at /usr/bin/time (Debian package: time)" >&2
  exit 2
fi

cmake --build "$build" -j2 --target sondex calvion calvion_listener_bench >/dev/null

echo "== listener"
"$build/calvion/calvion_listener_bench" "$bin/calvion.dll" 60 20

echo
echo "== 30-second demo: sondex 127.0.0.1 502 1 30 5 50, QIR_SDK_SIM_SPEED=100"
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
# bash's time reads the children's CPU time to the millisecond; GNU time's
# own figures stop at 10 ms, too coarse for a process this idle.
TIMEFORMAT='%3U %3S'
cpu=$( { time QIR_SDK_SIM_SPEED=100 /usr/bin/time -v -o "$report" \
  "$bin/sondex" 127.0.0.1 502 1 30 5 50 >/dev/null 2>&1; } 2>&1 )
read -r user sys <<<"$cpu"
echo "  wall $(awk -F': ' '/Elapsed/ {print $2}' "$report")"
echo "  cpu user ${user} s + sys ${sys} s = $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') s"
echo "  peak resident memory $(awk -F': ' '/Maximum resident/ {print $2}' "$report") kB"
