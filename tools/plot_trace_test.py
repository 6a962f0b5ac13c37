#!/usr/bin/python3
"""Tests of tools/plot_trace.py: the PNG it writes, how it reads a trace into
segments and passes, and the one-line refusal of every kind of bad input.

Run: /usr/bin/python3 tools/plot_trace_test.py   (CTest runs it as plot_trace)
Exits 77, which CTest reports as skipped, when matplotlib is missing.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL = os.path.join(HERE, "plot_trace.py")
SHORT_TRACE = os.path.join(ROOT, "tests", "fixtures", "short_trace.csv")
# The short trace's run as calvion.dll records it (QIR_SDK_RECORD), with the
# pages it loaded; one output cell is missing.
SHORT_RECORD = os.path.join(ROOT, "tests", "fixtures", "short_record.csv")
DEMO_GENERATOR = os.path.join(ROOT, "tests", "fixtures", "make_demo_trace.py")

sys.path.insert(0, HERE)
import plot_trace  # noqa: E402

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("plot_trace_test: skipped: matplotlib is missing (install python3-matplotlib)")
    sys.exit(77)


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                          timeout=120)


def png_size(path):
    """Width and height from a PNG's IHDR chunk, which must come first."""
    with open(path, "rb") as stream:
        head = stream.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


SHORT = read(SHORT_TRACE)
SHORT_LINES = SHORT.splitlines()


def replace_line(number, text):
    """The short trace with its 1-based line `number` replaced."""
    lines = list(SHORT_LINES)
    lines[number - 1] = text
    return "\n".join(lines) + "\n"


class Workspace(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="plot_trace_test.")
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, content):
        path = self.path(name)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as stream:
            stream.write(content)
        return path

    def demo_trace(self):
        path = self.path("demo.csv")
        subprocess.run([sys.executable, DEMO_GENERATOR, path], check=True, timeout=60)
        return path


class WritesPicture(Workspace):
    def test_png_is_exactly_1600_by_900_and_nothing_is_printed(self):
        for name, trace in (("short", lambda: SHORT_TRACE), ("whole demo", self.demo_trace)):
            with self.subTest(name):
                out = self.path(f"{name}.png")
                result = run_tool(trace(), out)
                self.assertEqual((result.returncode, result.stderr, result.stdout), (0, "", ""))
                self.assertEqual(png_size(out), (1600, 900))
                self.assertFalse(os.path.exists(out + ".partial"))

    def test_output_that_cannot_be_written_is_one_line_and_leaves_nothing(self):
        out = self.path("no/such/dir/out.png")
        result = run_tool(SHORT_TRACE, out)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Aplot_trace: .*no/such/dir/out\.png: cannot write: .+\n\Z")
        self.assertFalse(os.path.exists(os.path.dirname(out)))


class ReadsSegmentsAndPasses(Workspace):
    def bands(self, run):
        return [(b.start, b.end, b.segment, b.mode, b.called_page, b.passes) for b in run.bands]

    def test_short_trace(self):
        runs = plot_trace.find_runs(plot_trace.read_trace(SHORT_TRACE).rows)
        self.assertEqual([(r.program, r.start, r.end, r.outcome) for r in runs],
                         [(1, 2, 15, "ended")])
        # Segment 2 is a Step, which takes no time and so has no band; the
        # Call at 3 shows only as page 2 in the trace, twice through.
        self.assertEqual(self.bands(runs[0]), [
            (2, 5, 0, plot_trace.MODE_RAMP_RATE, None, []),
            (5, 7, 1, plot_trace.MODE_DWELL, None, []),
            (7, 13, 3, plot_trace.MODE_CALL, 2, [(7, 1), (10, 2)]),
            (13, 15, 4, plot_trace.MODE_RAMP_RATE, None, []),
        ])

    def test_whole_demo_program(self):
        runs = plot_trace.find_runs(plot_trace.read_trace(self.demo_trace()).rows)
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0].outcome, "ended")
        bands = runs[0].bands
        self.assertEqual([(b.segment, b.mode) for b in bands],
                         [(0, 1), (1, 3), (2, 2), (3, 3), (5, 5), (6, 1)])
        call = bands[4]
        self.assertEqual([cycle for _, cycle in call.passes], [1, 2, 3])
        self.assertEqual(call.passes[0][0], call.start)
        # The bands tile the run without gaps or overlaps.
        self.assertEqual([b.start for b in bands[1:]], [b.end for b in bands[:-1]])
        self.assertEqual((bands[0].start, bands[-1].end), (runs[0].start, runs[0].end))

    def test_how_a_run_ends(self):
        stopped = [line.replace(",1,1,5,0,1,12", ",1,1,4,0,1,0") for line in SHORT_LINES]
        faulted = [line.replace(",1,1,5,0,1,12", ",1,1,4,0,1,16") for line in SHORT_LINES]
        cut_short = SHORT_LINES[:-2]
        # A second start of another program after the first one stopped.
        restarted = stopped + ["17,33.00,25.00,0.00,2,2,0,3,1,3", "18,32.00,25.00,0.00,2,2,0,3,1,3"]
        cases = (
            ("stopped", stopped, [(1, "stopped")]),
            ("fault", faulted, [(1, "fault")]),
            ("trace ends first", cut_short, [(1, None)]),
            ("restarted", restarted, [(1, "stopped"), (2, None)]),
        )
        for name, lines, expected in cases:
            with self.subTest(name):
                path = self.write("trace.csv", "\n".join(lines) + "\n")
                runs = plot_trace.find_runs(plot_trace.read_trace(path).rows)
                self.assertEqual([(r.program, r.outcome) for r in runs], expected)
        # Two runs in one picture, the axis counted from the first.
        result = run_tool(path, self.path("out.png"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_a_page_called_from_the_called_page_is_no_pass_of_its_own(self):
        # Page 2's first pass calls page 3, which runs twice.
        lines = list(SHORT_LINES)
        lines[10] = "8,29.80,38.00,98.00,1,3,0,1,1,1"
        lines[11] = "9,33.20,36.00,40.00,1,3,0,1,2,1"
        path = self.write("nested.csv", "\n".join(lines) + "\n")
        runs = plot_trace.find_runs(plot_trace.read_trace(path).rows)
        self.assertEqual([(b.segment, b.called_page, b.passes) for b in runs[0].bands
                          if b.called_page is not None], [(3, 2, [(7, 1), (10, 2)])])


class RefusesBadInput(Workspace):
    # (case, trace content or None for no file, what the error line says)
    BAD_TRACES = (
        ("no such file", None, r"missing\.csv: no such file"),
        ("empty file", "", r"empty file"),
        ("not a trace", "time_s,pv\n1,2\n", r":1: not a controller-sim trace"),
        ("no speed", replace_line(1, "# controller-sim trace: slave=1"), r":1: no speed=K"),
        ("speed not a number", replace_line(1, "# controller-sim trace: speed=fast slave=1"),
         r":1: speed is not a number: 'fast'"),
        ("only the first line", SHORT_LINES[0] + "\n", r":2: no column header"),
        ("columns swapped", replace_line(2, "time_s,sv,pv,op,program,page,segment,mode,cycle,status"),
         r":2: column header is not 'time_s,pv,sv,op,"),
        ("no rows", "\n".join(SHORT_LINES[:2]) + "\n\n", r"no rows after the column header"),
        ("bad real", replace_line(7, "4,26.1x,27.00,10.80,1,1,0,1,1,1"), r":7: pv is not a number: '26.1x'"),
        ("not finite", replace_line(7, "4,26.10,nan,10.80,1,1,0,1,1,1"), r":7: sv is not a finite number"),
        ("real for a count", replace_line(7, "4,26.10,27.00,10.80,1,1,0.5,1,1,1"),
         r":7: segment is not a number: '0.5'"),
        ("negative status", replace_line(7, "4,26.10,27.00,10.80,1,1,0,1,1,-1"), r":7: status is negative"),
        ("short row", replace_line(7, "4,26.10,27.00,10.80,1,1,0,1,1"), r":7: 9 fields, expected 10"),
        ("unknown mode", replace_line(7, "4,26.10,27.00,10.80,1,1,0,9,1,1"),
         r":7: mode 9 is not a segment mode"),
        ("time repeats", replace_line(7, "3,26.10,27.00,10.80,1,1,0,1,1,1"), r":7: time_s 3 does not follow 3"),
        ("no program runs",
         "\n".join(SHORT_LINES[:2] + [f"{t},25.00,25.00,0.00,0,0,0,0,0,0" for t in range(5)]) + "\n",
         r"no program runs in this trace"),
        ("not text", b"# controller-sim trace: speed=1\n\xff\xfe\x00\x01", r"cannot read"),
    )

    def test_each_bad_trace_is_one_line_exit_2_and_no_png(self):
        for name, content, message in self.BAD_TRACES:
            with self.subTest(name):
                trace = self.path("missing.csv") if content is None else self.write("bad.csv", content)
                out = self.path("out.png")
                result = run_tool(trace, out)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, r"\Aplot_trace: [^\n]*" + message + r"[^\n]*\n\Z")
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(out))

    def test_a_bad_trace_leaves_an_earlier_png_alone(self):
        out = self.write("out.png", b"earlier picture")
        result = run_tool(self.write("bad.csv", ""), out)
        self.assertEqual(result.returncode, 2)
        with open(out, "rb") as stream:
            self.assertEqual(stream.read(), b"earlier picture")

    def test_a_directory_for_the_trace(self):
        result = run_tool(self.tmp.name, self.path("out.png"))
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr, r"\Aplot_trace: [^\n]*: cannot read: [^\n]+\n\Z")

    def test_bad_arguments_print_the_usage(self):
        for args in ((), (SHORT_TRACE,), (SHORT_TRACE, "a.png", "b.png"), ("--help", "a.png"),
                     ("--unit", SHORT_TRACE, "a.png"), ("--unit", "x", SHORT_TRACE, "a.png"),
                     (SHORT_TRACE, "a.png", "--unit", "1")):
            with self.subTest(args=args):
                result = subprocess.run([sys.executable, TOOL, *args], capture_output=True,
                                        text=True, cwd=self.tmp.name, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, plot_trace.USAGE + "\n")
                self.assertEqual(os.listdir(self.tmp.name), [])
        asked = run_tool("--help")
        self.assertEqual((asked.returncode, asked.stdout, asked.stderr),
                         (0, "usage: plot_trace.py [--unit N] TRACE.csv OUT.png\n", ""))


RECORD_LINES = read(SHORT_RECORD).splitlines()
RECORD_ROWS = [line for line in RECORD_LINES[1:] if not line.startswith("#")]


def record_with(rows, pages=True):
    lines = [line for line in RECORD_LINES[1:] if line.startswith("#")] if pages else []
    return "\n".join(RECORD_LINES[:1] + lines + rows) + "\n"


class RunRecords(Workspace):
    def test_a_record_with_its_pages_reads_as_the_trace_of_the_same_run(self):
        record = plot_trace.read_record(SHORT_RECORD)
        trace = plot_trace.read_trace(SHORT_TRACE)
        self.assertTrue(record.bands_known)
        bands = ReadsSegmentsAndPasses.bands
        self.assertEqual([bands(self, r) for r in plot_trace.find_runs(record.rows)],
                         [bands(self, r) for r in plot_trace.find_runs(trace.rows)])
        self.assertEqual([row["time_s"] for row in record.rows], list(range(17)))
        missing = [row["time_s"] for row in record.rows if row["op"] != row["op"]]
        self.assertEqual(missing, [9])  # NaN: the empty op cell

    def test_a_record_is_drawn_with_and_without_its_pages(self):
        without = self.write("no_pages.csv", record_with(RECORD_ROWS, pages=False))
        self.assertFalse(plot_trace.read_record(without).bands_known)
        for name, path in (("pages", SHORT_RECORD), ("no pages", without)):
            with self.subTest(name):
                out = self.path(f"{name}.png")
                result = run_tool(path, out)
                self.assertEqual((result.returncode, result.stderr, result.stdout), (0, "", ""))
                self.assertEqual(png_size(out), (1600, 900))

    def test_each_bad_record_is_one_line_exit_2_and_no_png(self):
        row = RECORD_ROWS[6]
        cells = row.split(",")

        def changed(index, text):
            bad = list(cells)
            bad[index] = text
            return ",".join(bad)

        cases = (
            ("header", "time_utc,pv,sv\n" + "\n".join(RECORD_ROWS) + "\n",
             r":1: column header is not 'time_utc,pv,pv2,"),
            ("no rows", record_with([]), r"no rows after the column header"),
            ("short row", record_with(RECORD_ROWS[:6] + [row[:row.rindex(",")]]),
             r":18: 19 fields, expected 20"),
            ("time", record_with(RECORD_ROWS[:6] + [changed(0, "2026-12-14 21:03:13")]),
             r":18: time_utc is not like 2026-12-14T21:03:07\.123Z: '2026-12-14 21:03:13'"),
            ("no such time", record_with([changed(0, "2026-13-14T21:03:13.123Z")]),
             r":12: time_utc is no time"),
            ("back in time", record_with(RECORD_ROWS[:6] + [changed(0, "2026-12-14T21:03:00.000Z")]),
             r":18: time_utc 2026-12-14T21:03:00\.000Z goes back in time"),
            ("bad pv", record_with([changed(1, "hot")]), r":12: pv is not a number: 'hot'"),
            ("bad segment", record_with([changed(8, "1.5")]),
             r":12: segment_index is not a number: '1\.5'"),
            ("no program runs", record_with(RECORD_ROWS[:2]), r"no program runs in this record"),
        )
        for name, content, message in cases:
            with self.subTest(name):
                out = self.path("out.png")
                result = run_tool(self.write("bad.csv", content), out)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, r"\Aplot_trace: [^\n]*" + message + r"[^\n]*\n\Z")
                self.assertFalse(os.path.exists(out))
        with self.subTest("--unit"):
            result = run_tool("--unit", "1", SHORT_RECORD, self.path("out.png"))
            self.assertEqual(result.returncode, 2)
            self.assertRegex(result.stderr, r"\Aplot_trace: [^\n]*drop --unit\n\Z")


def plant_trace(units=(1, 3), running=1):
    """The short trace as a plant's trace: unit `running` runs its program,
    every other unit stands idle at 25 ℃."""
    lines = [f"# controller-sim trace: speed=100 units={','.join(str(u) for u in units)}",
             "time_s,unit," + SHORT_LINES[1][len("time_s,"):]]
    for line in SHORT_LINES[2:]:
        time, rest = line.split(",", 1)
        for unit in units:
            lines.append(f"{time},{unit},{rest}" if unit == running
                         else f"{time},{unit},25.00,25.00,0.00,0,0,0,0,0,0")
    return "\n".join(lines) + "\n"


class PlantTraces(Workspace):
    def test_each_unit_reads_as_a_one_unit_trace(self):
        trace = plot_trace.read_trace(self.write("plant.csv", plant_trace((4, 1, 3), running=1)))
        self.assertEqual(list(trace.units), [4, 1, 3])
        self.assertEqual([len(rows) for rows in trace.units.values()], [17, 17, 17])
        alone = plot_trace.read_trace(SHORT_TRACE)
        unit = plot_trace.unit_trace(trace, 1)
        self.assertEqual([(r.program, r.start, r.end, r.outcome, repr(r.bands))
                          for r in plot_trace.find_runs(unit.rows)],
                         [(r.program, r.start, r.end, r.outcome, repr(r.bands))
                          for r in plot_trace.find_runs(alone.rows)])

    def test_all_units_and_one_unit_are_pictures_of_1600_by_900(self):
        for units in ((1, 3), tuple(range(1, 9)), tuple(range(1, 21))):
            path = self.write("plant.csv", plant_trace(units, running=units[-1]))
            for args in ((), ("--unit", str(units[-1]))):
                with self.subTest(units=len(units), args=args):
                    out = self.path("plant.png")
                    result = run_tool(*args, path, out)
                    self.assertEqual((result.returncode, result.stderr, result.stdout), (0, "", ""))
                    self.assertEqual(png_size(out), (1600, 900))
        # A one-unit trace draws with --unit of its own slave as without.
        result = run_tool("--unit", "1", SHORT_TRACE, self.path("short.png"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_refusals(self):
        plant = self.write("plant.csv", plant_trace())
        bad_unit = self.write("bad_unit.csv", plant_trace().replace("\n5,3,", "\n5,2,"))
        no_column = self.write("no_column.csv", plant_trace().replace("time_s,unit,", "time_s,"))
        bad_list = self.write("bad_list.csv", plant_trace().replace("units=1,3", "units=1;3"))
        missing = self.write("missing.csv", plant_trace().replace("units=1,3", "units=1,3,5"))
        cases = (
            ("unit not in the plant", ("--unit", "5", plant), r"unit 5 is not in this trace \(it holds units 1,3\)"),
            ("unit without a program", ("--unit", "3", plant), r"unit 3 runs no program"),
            ("other slave", ("--unit", "2", SHORT_TRACE), r"unit 2 is not in this trace \(it holds slave 1\)"),
            ("row of an unlisted unit", (bad_unit, ), r":\d+: unit 2 is not in the first line's units"),
            ("no unit column", (no_column, ), r":2: column header is not 'time_s,unit,pv,"),
            ("bad unit list", (bad_list, ), r":1: units is not a list of unit ids"),
            ("a listed unit without rows", (missing, ), r"no rows of unit 5"),
        )
        for name, args, message in cases:
            with self.subTest(name):
                out = self.path("out.png")
                result = run_tool(*args, out)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, r"\Aplot_trace: [^\n]*" + message + r"[^\n]*\n\Z")
                self.assertFalse(os.path.exists(out))


class ModeNames(unittest.TestCase):
    def test_the_program_names_every_mode_as_the_plot_does(self):
        with open(os.path.join(ROOT, "device_api", "calvion_api.h"), encoding="utf-8") as s:
            codes = dict(re.findall(r"^\s*(\w+) = (\d+),", s.read().split("enum class SegmentMode")[1]
                                    .split("};")[0], re.M))
        with open(os.path.join(ROOT, "program_table", "segment_mode.cc"), encoding="utf-8") as s:
            names = dict(re.findall(r'case SegmentMode::(\w+): return "([^"]+)";', s.read()))
        self.assertEqual(len(names), 6)
        self.assertEqual({int(codes[mode]): name for mode, name in names.items()},
                         plot_trace.MODE_NAMES)
        self.assertEqual(plot_trace.ENGLISH_MODE_NAMES[plot_trace.MODE_RAMP_TIME], "RampTime")


if __name__ == "__main__":
    unittest.main(verbosity=2)
