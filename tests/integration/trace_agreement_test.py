#!/usr/bin/python3
"""sondex against controller-sim with a trace: what sondex printed at each
sampled second must be what the controller's own trace holds at that moment,
and the plot tool must draw that trace.

A sample is taken at some moment between two trace rows (one row per
simulated second), so each sampled line must sit between two neighbouring
rows: PV and SV within the span of the two rows (plus the printed rounding),
the segment index that of one of them.  The rows matched must move forward
with the samples.

Usage: trace_agreement_test.py SONDEX CONTROLLER_SIM
Exits 77 (skipped) when matplotlib is missing, for the plot part only.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT_TOOL = os.path.join(ROOT, "tools", "plot_trace.py")

SONDEX = None
CONTROLLER_SIM = None

# Fast enough that 6 samples cross several segments, slow enough that one
# trace step (one simulated second) moves PV and SV by little.
SPEED = 20
SAMPLES = 6
ROUNDING = 0.006  # the console prints two decimals

SAMPLE_LINE = re.compile(
    r"^\[程序运行 第(\d+)次采样\] 测量PV: (-?[\d.]+) ℃ .*?设定SV: (-?[\d.]+) ℃ .*?段索引: (\d+) .*?当前执行页: (\d+) ")


def read_trace(path):
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().splitlines()
    assert lines[0].startswith("# controller-sim trace: speed="), lines[0]
    header = lines[1].split(",")
    rows = []
    for line in lines[2:]:
        fields = dict(zip(header, line.split(",")))
        rows.append({"t": int(fields["time_s"]), "pv": float(fields["pv"]), "sv": float(fields["sv"]),
                     "segment": int(fields["segment"]), "page": int(fields["page"])})
    return rows


def between(value, a, b):
    return min(a, b) - ROUNDING <= value <= max(a, b) + ROUNDING


def matches(sample, first, second):
    return (between(sample["pv"], first["pv"], second["pv"]) and
            between(sample["sv"], first["sv"], second["sv"]) and
            (sample["segment"], sample["page"]) in
            ((first["segment"], first["page"]), (second["segment"], second["page"])))


class SondexAgainstItsTrace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.trace = os.path.join(cls.tmp.name, "run.csv")
        server = subprocess.Popen(
            [CONTROLLER_SIM, "--listen", "127.0.0.1:0", "--speed", str(SPEED), "--trace", cls.trace],
            stdout=subprocess.PIPE, text=True)
        try:
            first = server.stdout.readline().strip()
            port = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)", first)
            if port is None:
                raise AssertionError(f"controller-sim printed {first!r}")
            cls.sondex = subprocess.run(
                [SONDEX, "127.0.0.1", port.group(1), "1", str(SAMPLES), "0", "50"],
                capture_output=True, timeout=60)
            # Let the trace take in the seconds after the last sample.
            time.sleep(0.3)
        finally:
            server.terminate()
            server.wait(timeout=10)
        cls.rows = read_trace(cls.trace)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def samples(self):
        found = []
        for line in self.sondex.stdout.decode("utf-8").replace("\r\n", "\n").split("\n"):
            m = SAMPLE_LINE.match(line)
            if m:
                found.append({"n": int(m.group(1)), "pv": float(m.group(2)), "sv": float(m.group(3)),
                              "segment": int(m.group(4)), "page": int(m.group(5))})
        return found

    def test_sondex_ran_the_program(self):
        self.assertEqual(self.sondex.returncode, 0, self.sondex.stderr.decode("utf-8", "replace"))
        samples = self.samples()
        self.assertGreaterEqual(len(samples), SAMPLES - 1)
        self.assertGreater(len({s["segment"] for s in samples}), 1, "the program did not move on")

    def test_every_sample_lies_between_two_neighbouring_trace_rows(self):
        rows = self.rows
        self.assertEqual([r["t"] for r in rows], list(range(rows[0]["t"], rows[0]["t"] + len(rows))),
                         "the trace skipped a second")
        position = 0
        for sample in self.samples():
            found = next((i for i in range(position, len(rows) - 1)
                          if matches(sample, rows[i], rows[i + 1])), None)
            self.assertIsNotNone(found, f"sample {sample} matches no two neighbouring rows "
                                        f"after t={rows[position]['t']}")
            position = found

    def test_the_plot_tool_draws_the_trace(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is missing (install python3-matplotlib)")
        png = os.path.join(self.tmp.name, "run.png")
        done = subprocess.run([sys.executable, PLOT_TOOL, self.trace, png], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(png, "rb") as stream:
            head = stream.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (1600, 900))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print("usage: trace_agreement_test.py SONDEX CONTROLLER_SIM", file=sys.stderr)
        sys.exit(2)
    SONDEX, CONTROLLER_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
