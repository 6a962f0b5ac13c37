#!/usr/bin/env bash
# Figures for calvion.dll against controller-sim on 127.0.0.1.  Not a test:
# it prints numbers for a person to read (about two minutes).
#   - Modbus transactions per telemetry record and per page load, counted in
#     the library's trace log;
#   - StopTelemetryListener latency while the listener waits on a controller
#     that stopped answering (median and max of 20);
#   - a full sondex run (hold 1 s, sample 2 s) against the 4.0 s of pauses the
#     script itself takes (1 + 2 + 0.5 + 0.2 + 0.3), on Linux and, when the
#     mingw build exists, under Wine;
#   - CPU time and peak resident memory of a 30-second demo, for sondex and
#     for controller-sim;
#   - the calls' durations against a controller whose answers trickle in one
#     byte every 150 ms, or stop half-way (median and max of 10 rounds, with
#     response time-outs of 500 and 1000 ms; about four minutes);
#   - reads per second on one connection through the library's transaction
#     path (ModbusLink), and through an older build's when one is given,
#     taken in turns against the same controller-sim; then over Modbus TCP
#     and over RTU over TCP at 115200 baud, in turns, against one
#     controller-sim serving both;
#   - each call's time on a serial line (controller-sim's pseudo-terminal)
#     at 9600, 19200 and 115200 baud 8E1 against the time its frames need
#     on the wire (calvion/bench/serial_timing_bench.py).
#
#   calvion/bench/measure_calvion.sh [build-directory=build/default] [mingw-build-directory=build/mingw]
#                                    [older calvion_link_bench]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
mingw="${2:-$root/build/mingw}"
bin="$build/bin"

if [ ! -x /usr/bin/time ]; then
  echo "needs GNU time at /usr/bin/time (Debian package: time)" >&2
  exit 2
fi
older_link_bench="${3:-}"
cmake --build "$build" -j2 --target sondex calvion controller-sim calvion_listener_bench \
  calvion_slow_answer_bench calvion_link_bench >/dev/null

work="$(mktemp -d)"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_server <name> <arguments...>: sets port; the pid joins servers.
start_server() {
  start_program "$1" "$bin/controller-sim" --listen 127.0.0.1:0 "${@:2}"
}

# start_program <name> <program> <arguments...>: as start_server.
start_program() {
  local name=$1
  shift
  "$@" >"$work/$name.out" &
  servers+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/$name.out")
    [ -z "$port" ] || return 0
    sleep 0.05
  done
  echo "$name did not start" >&2
  exit 1
}

echo "== transactions (QIR_SDK_LOG=trace, sondex 127.0.0.1 <port> 1 3 2 50, controller-sim --speed 100)"
start_server trace --speed 100
QIR_SDK_LOG=trace "$bin/sondex" 127.0.0.1 "$port" 1 3 2 50 >/dev/null 2>"$work/trace.log" || true
awk '
  / listener > unit [0-9]+: 03 00 00 00 1F$/ { live++ }
  / listener > unit [0-9]+: 03 01 11 00 01$/ { autoManual++ }
  / listener > unit [0-9]+: 03 08 12 00 01$/ { fault++ }
  / listener > unit [0-9]+: 03 00 00 00 02$/ { connects++ }
  / listener < unit [0-9]+: 03 3E /          { records++ }
  /ClearAllPages\(client=[0-9]+\) -> 1/     { counting = 1; load = 0; next }
  counting && / link > /                     { load++ }
  /LoadProgram\(client=.*programNumber=1,.* -> 1/ { counting = 0; mainLoad = load }
  END {
    printf "  telemetry: %d records from %d reads of 0..30, %d of 273, %d of 2066, and %d identity reads on connect\n",
           records, live, autoManual, fault, connects
    printf "  -> %.2f reads per record, plus one identity read per listener connection\n",
           (live + autoManual + fault) / records
    printf "  page load (main page, 8 segments): %d transactions (one write, one read back)\n", mainLoad
  }' "$work/trace.log"

echo
echo "== StopTelemetryListener with a stalled link (controller-sim --stop-answering-after 1)"
start_server stalled --stop-answering-after 1
"$build/calvion/calvion_listener_bench" stop "$bin/calvion.dll" "$port" 20

echo
echo "== full sondex run: sondex 127.0.0.1 <port> 1 2 1 50 (the script pauses 4.0 s)"
start_server run --speed 100
TIMEFORMAT='%3R'
for i in 1 2 3; do
  wall=$( { time "$bin/sondex" 127.0.0.1 "$port" 1 2 1 50 >/dev/null 2>&1 || echo -n "(exit $?) "; } 2>&1 )
  echo "  Linux run $i: ${wall} s"
done
if [ -f "$mingw/bin/sondex.exe" ] && command -v wine >/dev/null; then
  export WINEDEBUG=-all WINEPREFIX="$mingw/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
  wine cmd /c exit >/dev/null 2>&1 || true  # Wine's services up before timing
  refused=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  for i in 1 2 3; do
    wall=$( { time wine "$mingw/bin/sondex.exe" 127.0.0.1 "$refused" 1 0 0 50 >/dev/null 2>&1 || true; } 2>&1 )
    echo "  Wine baseline $i (start-up, a refused Connect, exit): ${wall} s"
  done
  for i in 1 2 3; do
    wall=$( { time wine "$mingw/bin/sondex.exe" 127.0.0.1 "$port" 1 2 1 50 >/dev/null 2>&1 ||
              echo -n "(exit $?) "; } 2>&1 )
    echo "  Wine run $i: ${wall} s"
  done
  # The same script with the socket-free recording double instead of our
  # library: what Wine itself adds around the 4.0 s.
  double="$mingw/tests/doubles/recording/calvion.dll"
  if [ -f "$double" ]; then
    mkdir -p "$work/double"
    cp "$mingw/bin/sondex.exe" "$double" "$work/double/"
    for i in 1 2 3; do
      wall=$( { time wine "$work/double/sondex.exe" 127.0.0.1 "$port" 1 2 1 50 >/dev/null 2>&1 ||
                echo -n "(exit $?) "; } 2>&1 )
      echo "  Wine run $i with the recording double instead of calvion.dll: ${wall} s"
    done
  fi
fi

echo
echo "== 30-second demo: sondex 127.0.0.1 <port> 1 30 5 50, controller-sim --speed 100"
/usr/bin/time -v -o "$work/sim.time" "$bin/controller-sim" --listen 127.0.0.1:0 --speed 100 \
  >"$work/demo.out" &
timer=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/demo.out")
  [ -z "$port" ] || break
  sleep 0.05
done
sim=$(pgrep -P "$timer")
servers+=("$sim")
/usr/bin/time -v -o "$work/sondex.time" "$bin/sondex" 127.0.0.1 "$port" 1 30 5 50 >/dev/null 2>&1 || true
kill -TERM "$sim"
wait "$timer" || true
for who in sondex sim; do
  report="$work/$who.time"
  name=$([ "$who" = sim ] && echo controller-sim || echo sondex)
  awk -F': ' -v name="$name" '
    /User time/ { user = $2 } /System time/ { sys = $2 }
    /Elapsed/ { wall = $2 } /Maximum resident/ { rss = $2 }
    END { printf "  %-15s wall %s  cpu user %s s + sys %s s = %.2f s  peak RSS %s kB\n",
          name, wall, user, sys, user + sys, rss }' "$report"
done

echo
echo "== slow answers: every call's duration (tests/servers/misbehaving_controller.py, 10 rounds)"
for mode in trickle half-silence; do
  for response in 500 1000; do
    start_program "$mode-2-$response" /usr/bin/python3 "$root/tests/servers/misbehaving_controller.py" "$mode" --from 2
    later=$port
    start_program "$mode-1-$response" /usr/bin/python3 "$root/tests/servers/misbehaving_controller.py" "$mode" --from 1
    echo "  $mode, response time-out $response ms (connect time-out 1000 ms):"
    "$build/calvion/calvion_slow_answer_bench" "$bin/calvion.dll" "$later" "$port" "$response" 10
  done
done

echo
echo "== reads per second of registers 0..30 on one connection (controller-sim, 5 s per turn, 3 turns)"
start_server reads
for turn in 1 2 3; do
  echo -n "  this build, turn $turn: "
  "$build/calvion/calvion_link_bench" "$port" 5
  if [ -n "$older_link_bench" ]; then
    echo -n "  older build, turn $turn: "
    "$older_link_bench" "$port" 5
  fi
done

echo
echo "== reads per second of registers 0..30: Modbus TCP against RTU over TCP at 115200 baud 8E1 (5 s per turn)"
"$bin/controller-sim" --listen 127.0.0.1:0 --rtu-listen 127.0.0.1:0 --baud 115200 >"$work/both.out" &
servers+=($!)
tcp_port=""
rtu_port=""
for _ in $(seq 100); do
  tcp_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/both.out")
  rtu_port=$(sed -n 's/^rtu listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/both.out")
  [ -z "$rtu_port" ] || break
  sleep 0.05
done
for turn in 1 2 3; do
  echo -n "  Modbus TCP, turn $turn:         "
  "$build/calvion/calvion_link_bench" "$tcp_port" 5
  echo -n "  RTU over TCP, turn $turn:       "
  "$build/calvion/calvion_link_bench" "$rtu_port" 5 rtu:127.0.0.1
done

echo
echo "== each call on a serial line against its wire time"
/usr/bin/python3 "$root/calvion/bench/serial_timing_bench.py" "$bin" 5
