#!/usr/bin/python3
"""sondex against controller-sim with a trace: what sondex printed at each
sampled second must be what the controller's own trace holds at that moment,
and the plot tool must draw that trace.  sondex runs with QIR_SDK_RECORD: its
record must hold a whole row per record its callbacks printed, agree with
the trace as the printed samples do (tools/trace_agreement.py), and be drawn.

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
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT_TOOL = os.path.join(ROOT, "tools", "plot_trace.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import plot_trace  # noqa: E402
from trace_agreement import disagreements  # noqa: E402

SONDEX = None
CONTROLLER_SIM = None

# Fast enough that 6 samples cross several segments, slow enough that one
# trace step (one simulated second) moves PV and SV by little.
SPEED = 20
SAMPLES = 6
ROUNDING = 0.006  # the console and the trace print two decimals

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


def read_record_rows(path):
    """The record's rows as cells by column name, its page lines left out."""
    with open(path, encoding="utf-8", newline="") as stream:
        lines = stream.read().split("\n")
    assert lines[-1] == "", "the record does not end with a whole line"
    header = lines[0].split(",")
    assert tuple(header) == plot_trace.RECORD_COLUMNS, lines[0]
    rows = []
    for line in lines[1:-1]:
        if line.startswith("#"):
            continue
        cells = line.split(",")
        assert len(cells) == len(header), line
        rows.append(dict(zip(header, cells)))
    return rows


class SondexAgainstItsTrace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.trace = os.path.join(cls.tmp.name, "run.csv")
        cls.record = os.path.join(cls.tmp.name, "record.csv")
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
                capture_output=True, timeout=60, env={**os.environ, "QIR_SDK_RECORD": cls.record})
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
        timed = [{**row, "time_s": row["t"]} for row in rows]
        self.assertEqual(disagreements(self.samples(), timed, ROUNDING), [])

    def test_the_record_ends_with_a_row_per_printed_sample(self):
        rows = read_record_rows(self.record)
        samples = self.samples()
        self.assertGreaterEqual(len(rows), len(samples))
        # The program's run is the last listener sondex starts.
        for sample, row in zip(samples, rows[len(rows) - len(samples):]):
            with self.subTest(sample=sample["n"]):
                self.assertRegex(row["time_utc"], r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z")
                self.assertAlmostEqual(float(row["pv"]), sample["pv"], delta=ROUNDING)
                self.assertAlmostEqual(float(row["sv"]), sample["sv"], delta=ROUNDING)
                self.assertEqual((int(row["segment_index"]), int(row["current_page"])),
                                 (sample["segment"], sample["page"]))

    def test_the_record_agrees_with_the_trace_and_knows_the_pages(self):
        record = plot_trace.read_record(self.record)
        self.assertTrue(record.bands_known, "no '# page' lines: LoadProgram left no mark")
        trace = plot_trace.read_trace(self.trace)
        self.assertEqual(disagreements(record.rows, trace.rows), [])
        # The check can fail: a furnace 2 ℃ warmer than the record says.
        warmer = [{**row, "pv": row["pv"] + 2} for row in trace.rows]
        self.assertNotEqual(disagreements(record.rows, warmer), [])

    def test_the_plot_tool_draws_the_trace_and_the_record(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is missing (install python3-matplotlib)")
        for source in (self.trace, self.record):
            with self.subTest(source=os.path.basename(source)):
                png = source + ".png"
                done = subprocess.run([sys.executable, PLOT_TOOL, source, png],
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(png, "rb") as stream:
                    head = stream.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", head[16:24]), (1600, 900))


class RecordThatCannotBeOpened(unittest.TestCase):
    def test_one_warning_line_and_the_run_goes_on(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, "no", "record.csv")
            with socket.socket() as closed:
                closed.bind(("127.0.0.1", 0))
                port = closed.getsockname()[1]
            done = subprocess.run([SONDEX, "127.0.0.1", str(port), "1", "0", "0", "50"],
                                  capture_output=True, timeout=60,
                                  env={**os.environ, "QIR_SDK_RECORD": missing,
                                       "QIR_SDK_LOG": "debug"})
            stderr = done.stderr.decode("utf-8", "replace")
            warning = (f"[calvion] warning: QIR_SDK_RECORD={missing}: cannot open: "
                       f"No such file or directory; no record")
            self.assertEqual([line for line in stderr.splitlines() if "warning" in line], [warning])
            self.assertIn(f"[calvion] QIR_SDK_RECORD={missing}: a row per telemetry record "
                          f"delivered is appended to {missing}", stderr)
            # The run went on to Connect, which the closed port refused.
            self.assertRegex(stderr, r"Connect\(client=\d+\) -> 0")
            self.assertFalse(os.path.exists(os.path.dirname(missing)))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print("usage: trace_agreement_test.py SONDEX CONTROLLER_SIM", file=sys.stderr)
        sys.exit(2)
    SONDEX, CONTROLLER_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
