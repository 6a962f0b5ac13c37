#!/usr/bin/python3
"""Whether what the library saw of a run agrees with controller-sim's own
trace of it: the lines sondex printed, or the rows of a run record
(QIR_SDK_RECORD).

A sample is taken at some moment between two trace rows (one row per
simulated second), so each sample must sit between two neighbouring rows:
PV and SV within the span of the two rows plus a tolerance, the segment
index and page those of one of them.  The tolerance (0.5 ℃ unless told)
covers the trace's two decimals and what happens inside one simulated
second that neither row shows: a program's start sets SV to PV and ramps on
from there, so a sample in that second can hold an SV that is in neither
row's span.  The rows matched must
move forward with the samples, which is how a sample's time is matched to
the trace's without a shared clock.

Usage: tools/trace_agreement.py RECORD.csv TRACE.csv
Exit codes: 0 every record row agrees; 1 one line per row that does not (at
most 5); 2 a file that cannot be read (one line).
"""

import sys

import plot_trace

TOLERANCE = 0.5  # ℃


def _between(value, a, b, tolerance):
    return min(a, b) - tolerance <= value <= max(a, b) + tolerance


def _matches(sample, first, second, tolerance):
    return (_between(sample["pv"], first["pv"], second["pv"], tolerance) and
            _between(sample["sv"], first["sv"], second["sv"], tolerance) and
            (sample["segment"], sample["page"]) in
            ((first["segment"], first["page"]), (second["segment"], second["page"])))


def disagreements(samples, trace_rows, tolerance=TOLERANCE):
    """One line per sample (dicts with pv, sv, segment, page, in time order)
    that lies between no two neighbouring trace rows (dicts with time_s and
    the same keys) at or after the rows the sample before it matched; []
    when all agree.  The search for a sample that failed goes on from where
    the last good one matched."""
    problems = []
    position = 0
    for number, sample in enumerate(samples, start=1):
        found = next((i for i in range(position, len(trace_rows) - 1)
                      if _matches(sample, trace_rows[i], trace_rows[i + 1], tolerance)), None)
        if found is None:
            at = trace_rows[position]["time_s"] if trace_rows else "?"
            problems.append(f"sample {number} (pv {sample['pv']}, sv {sample['sv']}, segment "
                            f"{sample['segment']}, page {sample['page']}) matches no two "
                            f"neighbouring trace rows from time_s {at} on")
        else:
            position = found
    return problems


def main(argv):
    if len(argv) != 3:
        print("usage: trace_agreement.py RECORD.csv TRACE.csv", file=sys.stderr)
        return 2
    try:
        record = plot_trace.read_record(argv[1])
        trace = plot_trace.read_trace(argv[2])
    except plot_trace.TraceError as error:
        print(f"trace_agreement: {error}", file=sys.stderr)
        return 2
    problems = disagreements(record.rows, trace.rows)
    for line in problems[:5]:
        print(f"trace_agreement: {argv[1]}: {line}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
