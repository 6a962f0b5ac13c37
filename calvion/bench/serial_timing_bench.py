#!/usr/bin/python3
"""How long calvion.dll's calls take on a serial line, against the time the
line itself needs.  Not a test: it prints numbers for a person to read.

For each baud rate it starts controller-sim on a pseudo-terminal (8E1), loads
calvion.dll with its trace log on, and times Connect, SetPointControl,
ClearAllPages, LoadProgram (the demo's 8-segment main page), StartProgram,
Stop and one telemetry poll.  The limit of a call is what its frames need on
a real line: for each transaction, the request's and the answer's bytes x 11
bits / baud, the 3.5-character silence the library keeps before a request,
and the controller's turnaround.  The frames are those the library's trace
log shows for that call (PDU + unit id + CRC).

  calvion/bench/serial_timing_bench.py [bin-directory=build/default/bin] [rounds=5] [baud...]
"""
import ctypes
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

BITS = 11  # 8E1
TURNAROUND_MS = 2.0


def silent_interval_s(baud):
    return 0.00175 if baud > 19200 else 3.5 * BITS / baud


class Telemetry(ctypes.Structure):
    _fields_ = [("raw", ctypes.c_uint8 * 192)]


class Command(ctypes.Structure):
    _fields_ = [("target", ctypes.c_double), ("parameter", ctypes.c_double), ("mode", ctypes.c_int32),
                ("event_output", ctypes.c_int32), ("call_program", ctypes.c_int32),
                ("call_cycles", ctypes.c_int32)]


CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(Telemetry))


def start_sim(bin_dir, baud):
    sim = subprocess.Popen([os.path.join(bin_dir, "controller-sim"), "--pty", "--baud", str(baud),
                            "--framing", "8E1", "--turnaround-ms", str(int(TURNAROUND_MS))],
                           stdout=subprocess.PIPE, text=True)
    for line in sim.stdout:
        match = re.match(r"^serial line on (/dev/\S+)$", line.strip())
        if match:
            return sim, match.group(1)
    raise SystemExit("controller-sim did not open a pseudo-terminal")


class Trace:
    """The library's log on this process's standard error, read call by call."""

    def __init__(self):
        self.file = tempfile.NamedTemporaryFile(prefix="calvion-trace-", delete=False)
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        self.offset = 0

    def frames(self):
        """Bytes of each request and answer frame logged since the last call."""
        with open(self.file.name, "rb") as log:
            log.seek(self.offset)
            text = log.read().decode("utf-8", "replace")
            self.offset += len(text.encode("utf-8"))
        sent, received = [], []
        for line in text.splitlines():
            match = re.search(r" ([<>]) unit \d+: ([0-9A-F ]+)$", line)
            if match:
                size = len(match.group(2).split()) + 3  # unit id and CRC around the PDU
                (sent if match.group(1) == ">" else received).append(size)
        return sent, received

    def close(self):
        os.dup2(self.saved, 2)
        os.unlink(self.file.name)


def limit_s(baud, sent, received):
    wire = (sum(sent) + sum(received)) * BITS / baud
    return wire + len(sent) * (silent_interval_s(baud) + TURNAROUND_MS / 1000)


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/default/bin"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    bauds = [int(b) for b in sys.argv[3:]] or [9600, 19200, 115200]
    os.environ["QIR_SDK_LOG"] = "trace"
    trace = Trace()
    lib = ctypes.CDLL(os.path.abspath(os.path.join(bin_dir, "calvion.dll")))
    lib.CreateClient.restype = ctypes.c_void_p
    lib.CreateClient.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_uint8, ctypes.c_int32, ctypes.c_int32]
    for name in ("Connect", "Disconnect", "ClearAllPages", "Stop", "StopTelemetryListener", "DestroyClient"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    lib.SetPointControl.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_int32]
    lib.LoadProgram.argtypes = [ctypes.c_void_p, ctypes.POINTER(Command), ctypes.c_int32, ctypes.c_int32,
                                ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
    lib.StartProgram.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    lib.StartTelemetryListener.argtypes = [ctypes.c_void_p, ctypes.c_int32, CALLBACK]
    page = (Command * 8)(*[Command(30.0 + i, 5.0, 1, 0, 0, 0) for i in range(7)], Command(0, 0, 0, 0, 0, 0))
    out = sys.stdout
    out.write("call              baud   median ms   limit ms   ratio   (8E1, turnaround %.0f ms, %d rounds)\n"
              % (TURNAROUND_MS, rounds))
    try:
        for baud in bauds:
            sim, device = start_sim(bin_dir, baud)
            results = {}
            try:
                for _ in range(rounds):
                    client = lib.CreateClient(device.encode(), baud, 1, 1000, 1000)
                    calls = [("Connect", lambda: lib.Connect(client)),
                             ("SetPointControl", lambda: lib.SetPointControl(client, 50.0, 1)),
                             ("ClearAllPages", lambda: lib.ClearAllPages(client)),
                             ("LoadProgram", lambda: lib.LoadProgram(client, page, 8, 1, 1, 1, 2)),
                             ("StartProgram", lambda: lib.StartProgram(client, 1, 1)),
                             ("Stop", lambda: lib.Stop(client))]
                    for name, call in calls:
                        trace.frames()
                        start = time.monotonic()
                        ok = call()
                        took = time.monotonic() - start
                        if ok != 1:
                            raise SystemExit("%s at %d baud returned %d" % (name, baud, ok))
                        sent, received = trace.frames()
                        results.setdefault(name, []).append((took, limit_s(baud, sent, received)))
                    # One poll: the listener's first tick is due at its start.
                    seen = []
                    callback = CALLBACK(lambda _record: seen.append(time.monotonic()))
                    interval = 500
                    trace.frames()
                    start = time.monotonic()
                    lib.StartTelemetryListener(client, interval, callback)
                    while not seen and time.monotonic() - start < 5:
                        time.sleep(0.01)
                    lib.StopTelemetryListener(client)
                    sent, received = trace.frames()
                    if seen:
                        # Only the first poll's frames: three transactions.
                        results.setdefault("telemetry poll", []).append(
                            (seen[0] - start, limit_s(baud, sent[:3], received[:3])))
                    lib.Disconnect(client)
                    lib.DestroyClient(client)
            finally:
                sim.terminate()
                sim.wait()
            for name, samples in results.items():
                took = statistics.median(s[0] for s in samples) * 1000
                limit = statistics.median(s[1] for s in samples) * 1000
                out.write("%-16s %6d   %9.1f   %8.1f   %5.2f\n" % (name, baud, took, limit, took / limit))
            out.flush()
    finally:
        trace.close()


if __name__ == "__main__":
    main()
