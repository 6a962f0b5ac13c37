#!/usr/bin/python3
"""Draws a controller-sim trace as a 1600x900 PNG: set-point and process value
over time, the output on a second axis, the main page's segments as labelled
bands and each pass of a called page marked with its cycle number.

A plant's trace (a unit column, one row per unit and second) is drawn as
small multiples, one panel per unit in the trace's order, each with its
set-point, process value, output and the stretches in which a program runs;
--unit N draws unit N alone as a one-unit trace is drawn.

A run record that calvion.dll wrote (QIR_SDK_RECORD=FILE, docs/calvion.md
"The run record"; known by its first line, the header beginning time_utc)
is drawn as a one-unit trace: the time axis is the wall clock, in seconds
since the record's first row; the program, page, segment, cycle and status
come from program_number, current_page, segment_index, cycle and
status_register; a missing pv, sv or op (an empty cell) is a gap in its
line.  The segment bands are drawn where the record's '# page' lines (one
per segment of each page LoadProgram loaded) give each row's segment mode;
a record without them is drawn without bands.  A repeated header line is
skipped.  --unit does not apply to a record.

Usage: tools/plot_trace.py [--unit N] TRACE.csv OUT.png

Exit codes: 0 the PNG was written; 2 bad arguments or a trace that cannot be
read (one line on stderr, no PNG written); 1 the PNG could not be made or
written (one line on stderr; an earlier file under that name stays as it was).
Run it with /usr/bin/python3, whose matplotlib comes from python3-matplotlib.
"""

import math
import os
import re
import sys

USAGE = "usage: plot_trace.py [--unit N] TRACE.csv OUT.png"

FIRST_LINE_PREFIX = "# controller-sim trace:"
COLUMNS = ("time_s", "pv", "sv", "op", "program", "page", "segment", "mode", "cycle", "status")
PLANT_COLUMNS = COLUMNS[:1] + ("unit",) + COLUMNS[1:]
REAL_COLUMNS = ("pv", "sv", "op")

STATUS_RUNNING = 1
STATUS_ENDED = 4
STATUS_FAULT = 16

MODE_END, MODE_RAMP_RATE, MODE_RAMP_TIME, MODE_DWELL, MODE_STEP, MODE_CALL = range(6)
# The names the program prints (program_table/segment_mode.cc), and the
# English half of each for a machine without a font that has the Chinese.
MODE_NAMES = {
    MODE_END: "End(结束)",
    MODE_RAMP_RATE: "RampRate(升温斜率)",
    MODE_RAMP_TIME: "RampTime(定时升降温)",
    MODE_DWELL: "Dwell(恒温)",
    MODE_STEP: "Step(阶跃)",
    MODE_CALL: "Call(调子程序)",
}
ENGLISH_MODE_NAMES = {code: name.split("(")[0] for code, name in MODE_NAMES.items()}

WIDTH_PX, HEIGHT_PX, DPI = 1600, 900, 100


class TraceError(Exception):
    """A trace that cannot be drawn; the message is the whole error line."""


class Trace:
    def __init__(self, speed, slave, rows, units=None):
        self.speed = speed
        self.slave = slave
        self.rows = rows  # dicts keyed by COLUMNS, in time order
        # A plant's trace: unit id -> that unit's rows, in the trace's order.
        self.units = units
        # A run record: its title, and whether its pages give the bands.
        self.record_title = None
        self.bands_known = True


def unit_trace(trace, unit):
    """The rows of one unit of a plant's trace, as a one-unit trace; raises
    TraceError when that unit is not in it or runs no program."""
    if trace.units is None:
        if str(unit) != str(trace.slave):
            raise TraceError(f"unit {unit} is not in this trace (it holds slave {trace.slave})")
        return trace
    if unit not in trace.units:
        listed = ",".join(str(u) for u in trace.units)
        raise TraceError(f"unit {unit} is not in this trace (it holds units {listed})")
    rows = trace.units[unit]
    if not any(_running(row) for row in rows):
        raise TraceError(f"unit {unit} runs no program in this trace (no row with a program "
                         f"number and the running bit)")
    return Trace(trace.speed, unit, rows)


def _number(text, integer, where, column):
    try:
        value = int(text) if integer else float(text)
    except ValueError:
        raise TraceError(f"{where}: {column} is not a number: {text!r}") from None
    if not integer and not math.isfinite(value):
        raise TraceError(f"{where}: {column} is not a finite number: {text!r}")
    if integer and value < 0:
        raise TraceError(f"{where}: {column} is negative: {text!r}")
    return value


def _parse_first_line(line, path):
    if not line.startswith(FIRST_LINE_PREFIX):
        raise TraceError(f"{path}:1: not a controller-sim trace "
                         f"(expected '{FIRST_LINE_PREFIX} speed=K slave=N')")
    fields = dict(re.findall(r"(\w+)=(\S+)", line[len(FIRST_LINE_PREFIX):]))
    if "speed" not in fields:
        raise TraceError(f"{path}:1: no speed=K in the trace's first line")
    speed = _number(fields["speed"], False, f"{path}:1", "speed")
    slave = fields.get("slave", "?")
    units = None
    if "units" in fields:
        try:
            units = [int(unit) for unit in fields["units"].split(",")]
        except ValueError:
            raise TraceError(f"{path}:1: units is not a list of unit ids: "
                             f"{fields['units']!r}") from None
    return speed, slave, units


def read_trace(path):
    """Reads and checks a whole trace; raises TraceError on anything wrong."""
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            lines = stream.read().splitlines()
    except FileNotFoundError:
        raise TraceError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        reason = getattr(error, "strerror", None) or str(error)
        raise TraceError(f"{path}: cannot read: {reason}") from None

    if not lines:
        raise TraceError(f"{path}: empty file, not a controller-sim trace")
    speed, slave, units = _parse_first_line(lines[0], path)
    if len(lines) < 2:
        raise TraceError(f"{path}:2: no column header")
    header = [name.strip() for name in lines[1].split(",")]
    columns = COLUMNS if units is None else PLANT_COLUMNS
    if tuple(header) != columns:
        raise TraceError(f"{path}:2: column header is not '{','.join(columns)}'")

    rows = []
    by_unit = None if units is None else {unit: [] for unit in units}
    for number, line in enumerate(lines[2:], start=3):
        if not line.strip():
            continue
        where = f"{path}:{number}"
        fields = line.split(",")
        if len(fields) != len(columns):
            raise TraceError(f"{where}: {len(fields)} fields, expected {len(columns)}")
        row = {column: _number(text.strip(), column not in REAL_COLUMNS, where, column)
               for column, text in zip(columns, fields)}
        if row["mode"] not in MODE_NAMES:
            raise TraceError(f"{where}: mode {row['mode']} is not a segment mode (0 to 5)")
        own = rows
        if by_unit is not None:
            if row["unit"] not in by_unit:
                raise TraceError(f"{where}: unit {row['unit']} is not in the first line's units")
            own = by_unit[row["unit"]]
        if own and row["time_s"] <= own[-1]["time_s"]:
            raise TraceError(f"{where}: time_s {row['time_s']} does not follow "
                             f"{own[-1]['time_s']}")
        own.append(row)
        if by_unit is not None:
            rows.append(row)
    if not rows:
        raise TraceError(f"{path}: no rows after the column header")
    if by_unit is not None:
        missing = [unit for unit, own in by_unit.items() if not own]
        if missing:
            raise TraceError(f"{path}: no rows of unit {missing[0]}")
        return Trace(speed, slave, rows, by_unit)
    if not any(_running(row) for row in rows):
        raise TraceError(f"{path}: no program runs in this trace (no row with a program "
                         f"number and the running bit)")
    return Trace(speed, slave, rows)


RECORD_COLUMNS = (
    "time_utc", "pv", "pv2", "sv", "sensor", "op", "status_register", "auto_manual",
    "segment_index", "range_to", "range_from", "remaining_seconds", "program_number",
    "current_page", "cycle", "controller_type", "fault_code", "phase_current_a",
    "phase_current_b", "phase_current_c")
# A record's columns as a trace names them; the rest are not drawn.
RECORD_TO_TRACE = {"pv": "pv", "sv": "sv", "op": "op", "program_number": "program",
                   "current_page": "page", "segment_index": "segment", "cycle": "cycle",
                   "status_register": "status"}
RECORD_TIME = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z")
RECORD_SEGMENT = re.compile(r"# page (\d+) segment (\d+): mode=(-?\d+) ")


def is_record(path):
    """Whether the file's first line is a run record's header."""
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            return stream.readline().rstrip("\r\n").split(",")[:1] == ["time_utc"]
    except (OSError, UnicodeDecodeError):
        return False  # read_trace says why


def _record_seconds(text, where):
    import calendar
    m = RECORD_TIME.fullmatch(text)
    if m is None:
        raise TraceError(f"{where}: time_utc is not like 2026-12-14T21:03:07.123Z: {text!r}")
    year, month, day, hour, minute, second, ms = (int(g) for g in m.groups())
    if not (1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60 and second < 60):
        raise TraceError(f"{where}: time_utc is no time: {text!r}")
    return calendar.timegm((year, month, day, hour, minute, second)) + ms / 1000.0


def read_record(path):
    """Reads and checks a run record (QIR_SDK_RECORD) as a trace: time_s in
    seconds since its first row, a missing pv, sv or op as NaN (a gap), a
    missing whole number as 0, and each row's mode that of its page's
    segment where a '# page' line gave it; bands_known is False when no page
    line did.  Raises TraceError on anything wrong."""
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            lines = stream.read().splitlines()
    except FileNotFoundError:
        raise TraceError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        reason = getattr(error, "strerror", None) or str(error)
        raise TraceError(f"{path}: cannot read: {reason}") from None
    if not lines or tuple(lines[0].split(",")) != RECORD_COLUMNS:
        raise TraceError(f"{path}:1: column header is not '{','.join(RECORD_COLUMNS)}'")

    modes = {}  # (page, segment) -> mode
    records = []
    for number, line in enumerate(lines[1:], start=2):
        where = f"{path}:{number}"
        if line.startswith("#"):
            m = RECORD_SEGMENT.match(line)
            if m:
                modes[(int(m.group(1)), int(m.group(2)))] = int(m.group(3))
            continue
        if not line.strip() or line == lines[0]:
            continue  # a header again: two clients opened the one new file at once
        fields = line.split(",")
        if len(fields) != len(RECORD_COLUMNS):
            raise TraceError(f"{where}: {len(fields)} fields, expected {len(RECORD_COLUMNS)}")
        cells = dict(zip(RECORD_COLUMNS, fields))
        row = {"time_s": _record_seconds(cells["time_utc"], where)}
        for column, name in RECORD_TO_TRACE.items():
            text = cells[column].strip()
            if name in REAL_COLUMNS:
                row[name] = math.nan if not text else _number(text, False, where, column)
            else:
                row[name] = 0 if not text else _number(text, True, where, column)
        if records and row["time_s"] < records[-1]["time_s"]:
            raise TraceError(f"{where}: time_utc {cells['time_utc']} goes back in time")
        records.append(row)
    if not records:
        raise TraceError(f"{path}: no rows after the column header")
    start = records[0]["time_s"]
    for row in records:
        row["time_s"] -= start
        row["mode"] = modes.get((row["page"], row["segment"]), MODE_END)
    if not any(_running(row) for row in records):
        raise TraceError(f"{path}: no program runs in this record (no row with a program "
                         f"number and the running bit)")
    trace = Trace(None, "?", records)
    trace.record_title = f"run record {os.path.basename(path)}"
    trace.bands_known = bool(modes)
    return trace


def _running(row):
    return row["program"] > 0 and row["status"] & STATUS_RUNNING


class Band:
    """One main-page segment, or a Call's whole span, from start to end (s)."""

    def __init__(self, start, end, segment, mode, called_page=None):
        self.start = start
        self.end = end
        self.segment = segment  # None where the trace cannot tell it
        self.mode = mode
        self.called_page = called_page
        self.passes = []  # (start, cycle) of each pass of the called page

    def __repr__(self):
        return (f"Band({self.start}, {self.end}, {self.segment}, {self.mode}, "
                f"{self.called_page}, {self.passes})")


class Run:
    """One stretch of rows in which a program runs."""

    def __init__(self, program, start, end, outcome):
        self.program = program
        self.start = start
        self.end = end
        self.outcome = outcome  # "ended", "stopped", "fault" or None (trace ends first)
        self.bands = []


def _row_end(rows, index):
    # A row stands for the second up to the next row; the last for one second.
    return rows[index + 1]["time_s"] if index + 1 < len(rows) else rows[index]["time_s"] + 1


def find_runs(rows):
    """Splits the trace into program runs and each run into its bands."""
    runs = []
    i = 0
    while i < len(rows):
        if not _running(rows[i]):
            i += 1
            continue
        program = rows[i]["program"]
        first = i
        while i < len(rows) and _running(rows[i]) and rows[i]["program"] == program:
            i += 1
        after = rows[i] if i < len(rows) else None
        outcome = None
        if after is not None:
            if after["status"] & STATUS_FAULT:
                outcome = "fault"
            elif after["status"] & STATUS_ENDED:
                outcome = "ended"
            else:
                outcome = "stopped"
        run = Run(program, rows[first]["time_s"], _row_end(rows, i - 1), outcome)
        run.bands = _bands(rows, first, i)
        runs.append(run)
    return runs


def _bands(rows, first, stop):
    main = rows[first]["program"]
    bands = []
    i = first
    while i < stop:
        row = rows[i]
        j = i
        if row["page"] == main:
            while j < stop and rows[j]["page"] == main and rows[j]["segment"] == row["segment"]:
                j += 1
            bands.append(Band(row["time_s"], _row_end(rows, j - 1), row["segment"], row["mode"]))
        else:
            called = row["page"]
            band = Band(row["time_s"], 0, None, MODE_CALL, called)
            cycle = None
            while j < stop and rows[j]["page"] != main:
                # Pages called from the called page belong to the same pass.
                if rows[j]["page"] == called and rows[j]["cycle"] != cycle:
                    cycle = rows[j]["cycle"]
                    band.passes.append((rows[j]["time_s"], cycle))
                j += 1
            band.end = _row_end(rows, j - 1)
            # A Call takes no time of its own, and while it lasts the trace shows
            # the called page; the main page goes on at the slot after the Call.
            if j < len(rows) and rows[j]["program"] == main and rows[j]["page"] == main \
                    and rows[j]["segment"] > 0:
                band.segment = rows[j]["segment"] - 1
            bands.append(band)
        i = j
    return bands


def cjk_font():
    """The family name of an installed font that has the mode names' Chinese,
    or None."""
    from matplotlib import font_manager
    from matplotlib.ft2font import FT2Font

    needed = {ord(ch) for name in MODE_NAMES.values() for ch in name if ord(ch) > 0x2E80}
    hint = re.compile(r"CJK|Han|WenQuanYi|wqy|Droid ?Sans ?Fallback|AR PL|uming|ukai|"
                      r"SimSun|SimHei|YaHei|msyh|PingFang|Hiragino|Heiti", re.I)
    cached = {f.fname: f.name for f in font_manager.fontManager.ttflist}
    # Matplotlib keeps its list of fonts in a cache that a font installed
    # later does not enter, so the system's font files are looked at too.
    paths = set(cached) | set(font_manager.findSystemFonts())
    candidates = [path for path in paths
                  if hint.search(os.path.basename(path)) or hint.search(cached.get(path, ""))]
    candidates.sort(key=lambda path: ("CJK" not in path, "Bold" in path, "Serif" in path, path))
    for path in candidates:
        try:
            font = FT2Font(path)
            if not needed <= set(font.get_charmap()):
                continue
            if path not in cached:
                font_manager.fontManager.addfont(path)
            return font.family_name
        except (OSError, RuntimeError, ValueError):
            continue
    return None


# Band tints by mode: warm for ramps and steps, cool for holding, violet for a
# called page, so the profile's shape reads before the labels do.
BAND_COLOURS = {
    MODE_RAMP_RATE: "#f6c9a0",
    MODE_RAMP_TIME: "#f3dfa2",
    MODE_DWELL: "#b9d7ee",
    MODE_STEP: "#f6c9a0",
    MODE_CALL: "#dcd0ee",
    MODE_END: "#dddddd",
}


def render(trace, out_path, mode_names):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    from matplotlib.ticker import AutoMinorLocator, MaxNLocator

    rows = trace.rows
    runs = find_runs(rows)
    origin = runs[0].start

    def minutes(seconds):
        return (seconds - origin) / 60.0

    t = [minutes(row["time_s"]) for row in rows]
    pv = [row["pv"] for row in rows]
    sv = [row["sv"] for row in rows]
    op = [row["op"] for row in rows]

    fig = plt.figure(figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI), dpi=DPI)
    # Fixed margins rather than a tight layout: the size of the labels must not
    # move the axes, or the label-fitting below would measure the wrong width.
    left, right, bottom, top = 0.06, 0.94, 0.14, 0.92
    ax = fig.add_axes([left, bottom, right - left, top - bottom])
    ax_op = ax.twinx()

    x_min, x_max = t[0], minutes(_row_end(rows, len(rows) - 1))
    ax.set_xlim(x_min, x_max)
    px_per_minute = (right - left) * WIDTH_PX / max(x_max - x_min, 1e-9)

    renderer = fig.canvas.get_renderer()
    axes_height_px = (top - bottom) * HEIGHT_PX
    label_top = 0.985  # axes fraction: the labels hang from here
    second_line = label_top - 22 / axes_height_px
    placed = []  # window extents of the labels drawn so far

    def place(x, labels, room_px, ha="center", y=label_top, **style):
        """Draws the first of labels that fits across room_px, else the first on
        end; leaves it out where it would not fit even so or would cover a label
        drawn before it, which matters more."""
        style = {"fontsize": 10, "color": "#333333", **style}
        text = ax.text(x, y, "", transform=ax.get_xaxis_transform(), ha=ha, va="top", **style)
        for label in labels:
            text.set_text(label)
            extent = text.get_window_extent(renderer)
            if extent.width + 8 <= room_px:
                break
        else:
            text.set_text(labels[0])
            text.set_rotation(90)
            extent = text.get_window_extent(renderer)
        if extent.width + 2 > room_px or any(extent.overlaps(other) for other in placed):
            text.remove()
            return
        placed.append(extent)

    pass_marks = []
    for run in runs:
        for band in run.bands if trace.bands_known else []:
            x0, x1 = minutes(band.start), minutes(band.end)
            # The bands sit on the output's axes, the lower of the two, so that
            # the output line is drawn over them and the temperatures over both.
            ax_op.axvspan(x0, x1, color=BAND_COLOURS[band.mode], alpha=0.55, lw=0, zorder=0)
            ax_op.axvline(x0, color="#888888", lw=0.6, zorder=1)
            if band.called_page is None:
                label = f"{band.segment} {mode_names[band.mode]}"
            else:
                index = "" if band.segment is None else f"{band.segment} "
                label = f"{index}{mode_names[MODE_CALL]} → page {band.called_page}"
            place((x0 + x1) / 2, [label], (x1 - x0) * px_per_minute)
            for k, (start, cycle) in enumerate(band.passes):
                pass_end = band.passes[k + 1][0] if k + 1 < len(band.passes) else band.end
                ax.axvline(minutes(start), color="#6a4c9c", lw=1.0, ls="--", zorder=1)
                pass_marks.append((minutes(start), minutes(pass_end), cycle))
        if run.outcome is not None:
            end_x = minutes(run.end)
            ax.axvline(end_x, color="#444444", lw=1.2, zorder=1)
            next_start = [minutes(r.start) for r in runs if r.start >= run.end]
            room = (min(next_start, default=x_max) - end_x) * px_per_minute - 4
            place(end_x + 4 / px_per_minute, [f"program {run.outcome}"], room, ha="left")
    for x0, x1, cycle in pass_marks:
        place(x0 + 4 / px_per_minute, [f"pass {cycle}", f"×{cycle}"],
              (x1 - x0) * px_per_minute - 4, ha="left", y=second_line, color="#6a4c9c",
              fontweight="bold")
    if x_min < 0:
        place(x_min / 2, ["no program running"], -x_min * px_per_minute, color="#777777")
    strip_px = max((top * HEIGHT_PX - extent.y0 for extent in placed), default=0.0)

    # The curves keep what the band labels leave of the height.
    data_fraction = min(0.85, max(0.5, 1 - (strip_px + 10) / axes_height_px))
    # A record's missing values are gaps (NaN), left out of the limits.
    shown = [v for v in pv + sv if not math.isnan(v)] or [0.0]
    low, high = min(shown), max(shown)
    span = max(high - low, 5.0)
    y_low = low - 0.06 * span
    y_high = y_low + (high + 0.04 * span - y_low) / data_fraction
    ax.set_ylim(y_low, y_high)
    ax_op.set_ylim(0, 102 / data_fraction)
    ax_op.set_yticks(range(0, 101, 20))

    ax_op.plot(t, op, color="#4a7fb5", lw=0.9, alpha=0.75, zorder=2)
    ax.plot(t, sv, color="#111111", lw=1.6, ls="--", zorder=4)
    ax.plot(t, pv, color="#d62728", lw=1.8, zorder=3)
    ax.set_zorder(ax_op.get_zorder() + 1)  # the temperatures over the output
    ax.patch.set_visible(False)

    clock = "minutes" if trace.record_title is not None else "simulated minutes"
    ax.set_xlabel(f"time since the program started ({clock}; negative: before it)", fontsize=11)
    ax.set_ylabel("temperature (℃)", fontsize=11)
    ax_op.set_ylabel("output OP (%)", fontsize=11, color="#4a7fb5")
    ax_op.tick_params(axis="y", colors="#4a7fb5")
    ax.grid(True, axis="y", color="#cccccc", lw=0.5)
    ax.tick_params(labelsize=10)
    ax.xaxis.set_major_locator(MaxNLocator(nbins=20, steps=[1, 2, 5, 10]))
    ax.xaxis.set_minor_locator(AutoMinorLocator())

    programs = sorted({run.program for run in runs})
    title_programs = ", ".join(str(p) for p in programs)
    if trace.record_title is not None:
        source = trace.record_title
    else:
        source = f"controller-sim trace, speed ×{trace.speed:g}, slave {trace.slave}"
    fig.suptitle(f"Program {title_programs}: {source}", fontsize=15, y=0.975)

    handles = [
        Line2D([], [], color="#111111", lw=1.6, ls="--", label="SV set-point (℃)"),
        Line2D([], [], color="#d62728", lw=1.8, label="PV process value (℃)"),
        Line2D([], [], color="#4a7fb5", lw=0.9, label="OP output (%, right axis)"),
        Patch(color=BAND_COLOURS[MODE_RAMP_RATE], alpha=0.55, label="ramp segment"),
        Patch(color=BAND_COLOURS[MODE_RAMP_TIME], alpha=0.55, label="timed ramp segment"),
        Patch(color=BAND_COLOURS[MODE_DWELL], alpha=0.55, label="dwell segment"),
        Patch(color=BAND_COLOURS[MODE_CALL], alpha=0.55, label="called page"),
        Line2D([], [], color="#6a4c9c", lw=1.0, ls="--", label="pass of the called page"),
    ]
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=10,
               frameon=False, bbox_to_anchor=(0.5, 0.005))

    _save(fig, out_path)


def render_units(trace, out_path):
    """A plant's trace as small multiples, one panel per unit."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    units = list(trace.units)
    columns = math.ceil(math.sqrt(len(units) * WIDTH_PX / HEIGHT_PX))
    panel_rows = math.ceil(len(units) / columns)
    fig, axes = plt.subplots(panel_rows, columns, figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI),
                             dpi=DPI, sharex=True, squeeze=False)
    origin = trace.rows[0]["time_s"]
    low = min(min(row["pv"], row["sv"]) for row in trace.rows)
    high = max(max(row["pv"], row["sv"]) for row in trace.rows)
    span = max(high - low, 5.0)
    for index, ax in enumerate(axes.flat):
        if index >= len(units):
            ax.set_visible(False)
            continue
        unit = units[index]
        rows = trace.units[unit]
        t = [(row["time_s"] - origin) / 60.0 for row in rows]
        ax_op = ax.twinx()
        for run in find_runs(rows):
            ax_op.axvspan((run.start - origin) / 60.0, (run.end - origin) / 60.0,
                          color=BAND_COLOURS[MODE_CALL], alpha=0.55, lw=0, zorder=0)
        ax_op.plot(t, [row["op"] for row in rows], color="#4a7fb5", lw=0.8, alpha=0.75)
        ax_op.set_ylim(0, 102)
        ax_op.tick_params(axis="y", labelsize=7, colors="#4a7fb5")
        ax.plot(t, [row["sv"] for row in rows], color="#111111", lw=1.2, ls="--", zorder=4)
        ax.plot(t, [row["pv"] for row in rows], color="#d62728", lw=1.4, zorder=3)
        ax.set_zorder(ax_op.get_zorder() + 1)
        ax.patch.set_visible(False)
        ax.set_ylim(low - 0.06 * span, high + 0.06 * span)
        ax.set_title(f"unit {unit}", fontsize=10, pad=3)
        # Shared, the time axis is labelled under every panel all the same:
        # the last row may have gaps.
        ax.tick_params(labelsize=8, labelbottom=True)
        ax.grid(True, axis="y", color="#cccccc", lw=0.5)
    fig.supxlabel("simulated minutes since power-on", fontsize=10, y=0.055)
    fig.suptitle(f"controller-sim plant trace, speed ×{trace.speed:g}, units "
                 f"{','.join(str(u) for u in units)}: ℃ (left), output % (right)", fontsize=13)
    handles = [
        Line2D([], [], color="#111111", lw=1.2, ls="--", label="SV set-point (℃)"),
        Line2D([], [], color="#d62728", lw=1.4, label="PV process value (℃)"),
        Line2D([], [], color="#4a7fb5", lw=0.8, label="OP output (%, right axis)"),
        Patch(color=BAND_COLOURS[MODE_CALL], alpha=0.55, label="a program runs"),
    ]
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=10, frameon=False)
    fig.subplots_adjust(left=0.05, right=0.95, bottom=0.12, top=0.9, hspace=0.35, wspace=0.3)
    _save(fig, out_path)


def _save(fig, out_path):
    import matplotlib.pyplot as plt
    # Written beside the target and renamed over it, so a failed write never
    # leaves half a PNG under the name asked for.
    partial = out_path + ".partial"
    try:
        fig.savefig(partial, dpi=DPI, format="png")
        os.replace(partial, out_path)
    finally:
        plt.close(fig)
        if os.path.exists(partial):
            os.remove(partial)


def _arguments(argv):
    """(unit or None, trace path, out path), or None for a bad command line."""
    args = argv[1:]
    unit = None
    if args[:1] == ["--unit"] and len(args) >= 2:
        if not re.fullmatch(r"[0-9]{1,3}", args[1]):
            return None
        unit = int(args[1])
        args = args[2:]
    if len(args) != 2 or args[0].startswith("-") or args[1].startswith("-"):
        return None
    return unit, args[0], args[1]


def main(argv):
    if argv[1:] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    parsed = _arguments(argv)
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    unit, trace_path, out_path = parsed
    try:
        if is_record(trace_path):
            if unit is not None:
                raise TraceError(f"{trace_path}: a run record holds one unit; drop --unit")
            trace = read_record(trace_path)
        else:
            trace = read_trace(trace_path)
        if unit is not None:
            trace = unit_trace(trace, unit)
    except TraceError as error:
        print(f"plot_trace: {error}", file=sys.stderr)
        return 2
    try:
        import matplotlib
    except ImportError:
        print("plot_trace: matplotlib is missing: install python3-matplotlib and run with "
              "/usr/bin/python3", file=sys.stderr)
        return 1
    font = cjk_font()
    if font is not None:
        # Latin text keeps its usual face; only what it lacks comes from the CJK font.
        matplotlib.rcParams["font.family"] = ["DejaVu Sans", font]
        mode_names = MODE_NAMES
    else:
        mode_names = ENGLISH_MODE_NAMES
    try:
        if trace.units is None:
            render(trace, out_path, mode_names)
        else:
            render_units(trace, out_path)
    except OSError as error:
        print(f"plot_trace: {out_path}: cannot write: {error.strerror or error}",
              file=sys.stderr)
        return 1
    except Exception as error:  # one line, as for every other failure
        print(f"plot_trace: {trace_path}: cannot draw it: {type(error).__name__}: {error}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
