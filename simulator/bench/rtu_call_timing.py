#!/usr/bin/env python3
"""Benchmark, by hand (not a test): how long each of sondex's calls and each
telemetry poll takes on controller-sim's pty, against the least the line
allows (its wire-time limit).

For every baud rate given it starts controller-sim --pty at that rate, runs
sondex's script on the pty with QIR_SDK_LOG=trace and stamps every line the
library writes as it arrives.  A transaction's limit is what a real line
takes at least: the request's wire time, the 3.5-character silence, the
turnaround (controller-sim's default 2 ms) and the answer's wire time.  On
the pty a client's request lands at once, so what controller-sim itself
holds a transaction to is that less the request's wire time (the pty
limit); both are shown.  A
call's limit is the sum over the transactions of its own link; the
listener's polls share the bus and can make a call wait, so they are counted
beside it.  A poll is the listener's three reads (0..30, 273, 2066).  Last,
the transaction that came closest to calvion's deadline (sondex's response
time-out, 1000 ms, + the request's wire time).

Usage: simulator/bench/rtu_call_timing.py [BUILD_DIR] [BAUD...]
       (default build/default, 9600 19200 115200; build sondex, calvion and
       controller-sim first)
"""
import math
import os
import re
import subprocess
import sys
import time

TURNAROUND_US = 2000  # controller-sim's default --turnaround-ms
RESPONSE_TIMEOUT_US = 1_000_000  # sondex's
BITS = 11             # 8E1, the default framing


def wire_us(size, baud):
    return math.ceil(size * BITS * 1_000_000 / baud)


def silence_us(baud):
    return 1750 if baud > 19200 else math.ceil(3.5 * BITS * 1_000_000 / baud)


def transaction_limits_us(request, answer, baud):
    """The line's limit and the pty's."""
    pty = silence_us(baud) + TURNAROUND_US + wire_us(answer, baud)
    return wire_us(request, baud) + pty, pty


FRAME = re.compile(r"\[calvion\] (link|listener) ([<>]) unit \d+: ([0-9A-Fa-f ]*)$")
CALL = re.compile(r"\[calvion\] (\w+)\(.*\) -> (\S+)$")


def start_sim(build, baud):
    sim = subprocess.Popen([os.path.join(build, "bin", "controller-sim"), "--pty", "--baud", str(baud),
                            "--speed", "600"], stdout=subprocess.PIPE, text=True)
    line = sim.stdout.readline().strip()
    if not line.startswith("serial line on "):
        sim.kill()
        raise SystemExit("controller-sim printed: " + line)
    return sim, line[len("serial line on "):]


def run(build, baud):
    sim, pty = start_sim(build, baud)
    try:
        env = dict(os.environ, QIR_SDK_LOG="trace")
        sondex = subprocess.Popen([os.path.join(build, "bin", "sondex"), pty, str(baud), "1", "4", "1", "50"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        lines = [(time.monotonic(), line.rstrip("\n")) for line in sondex.stderr]
        sondex.wait()
    finally:
        sim.terminate()
        sim.wait()
    return lines


def report(baud, lines):
    print(f"\n{baud} baud 8E1: silence {silence_us(baud)} us, turnaround {TURNAROUND_US} us")
    print(f"  {'call':<24}{'transactions':>13}{'measured ms':>13}{'line limit':>12}{'pty limit':>11}"
          f"{'over pty':>10}{'listener tx':>13}")
    pending = {"link": None, "listener": None}  # the open request: (time, bytes)
    call_start = None
    own_limit, own_pty, own_count, listener_count = 0, 0, 0, 0
    poll_tx, poll_start, poll_limit, poll_pty, polls = 0, None, 0, 0, []
    closest = None  # (share of the deadline, measured ms, deadline ms, request bytes, answer bytes)
    for at, line in lines:
        frame = FRAME.search(line)
        if frame:
            who, direction, pdu = frame.groups()
            size = len(pdu.split()) + 3  # the unit id and the CRC around the PDU
            if direction == ">":
                pending[who] = (at, size)
                if who == "link" and call_start is None:
                    call_start = at
                if who == "listener" and poll_tx == 0:
                    poll_start = at
                continue
            if pending[who] is None:
                continue
            limit, pty_limit = transaction_limits_us(pending[who][1], size, baud)
            took_ms = (at - pending[who][0]) * 1000
            deadline_ms = (RESPONSE_TIMEOUT_US + wire_us(pending[who][1], baud)) / 1000
            if closest is None or took_ms / deadline_ms > closest[0]:
                closest = (took_ms / deadline_ms, took_ms, deadline_ms, pending[who][1], size)
            pending[who] = None
            if who == "link":
                own_limit += limit
                own_pty += pty_limit
                own_count += 1
            else:
                listener_count += call_start is not None
                poll_limit += limit
                poll_pty += pty_limit
                poll_tx += 1
                if poll_tx == 3:
                    polls.append(((at - poll_start) * 1000, poll_limit / 1000, poll_pty / 1000))
                    poll_tx, poll_limit, poll_pty = 0, 0, 0
            continue
        call = CALL.search(line)
        if call and call_start is not None:
            measured = (at - call_start) * 1000
            print(f"  {call.group(1):<24}{own_count:>13}{measured:>13.1f}{own_limit / 1000:>12.1f}"
                  f"{own_pty / 1000:>11.1f}{measured - own_pty / 1000:>10.1f}{listener_count:>13}")
            call_start, own_limit, own_pty, own_count, listener_count = None, 0, 0, 0, 0
    if polls:
        over = sorted(m - p for m, _, p in polls)
        print(f"  telemetry poll (3 reads): {len(polls)} polls, line limit {polls[0][1]:.1f} ms, pty limit "
              f"{polls[0][2]:.1f} ms, measured median {sorted(m for m, _, _ in polls)[len(polls) // 2]:.1f} ms, "
              f"over the pty limit: min {over[0]:.1f} ms, median {over[len(over) // 2]:.1f} ms, max {over[-1]:.1f} ms")
    if closest:
        print(f"  closest to calvion's deadline: a {closest[3]}-byte request, {closest[4]}-byte answer in "
              f"{closest[1]:.1f} ms of {closest[2]:.1f} ms ({100 * closest[0]:.0f}%)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    bauds = [int(b) for b in sys.argv[2:]] or [9600, 19200, 115200]
    for baud in bauds:
        report(baud, run(build, baud))


if __name__ == "__main__":
    main()
