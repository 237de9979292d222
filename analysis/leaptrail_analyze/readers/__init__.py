"""The readers of the command's input: Leaptrail's output, and
leaptrail-lab's report lines, CSV and JSON.  read_reports tells them apart
by their first lines."""

import itertools

from ..runs import InputError, Run
from . import lab_csv, lab_json, lab_text, leaptrail


def read_reports(stream, on_report=None, bits=None, run=None):
    """Read Leaptrail's output, or the lab's CSV, JSON or report lines,
    from `stream`, calling on_report(report) for every report as soon as it
    is read.  `bits`, if given, is the table size of report lines that do
    not state it (an input that states another is an error).

    Returns (reports, m), m the table size of the last report.  Each report
    carries its table size and its full tour count.  Raises BadReportLine
    at the first bad report (after passing on the good ones before it) and
    InputError if there was no report at all.
    """
    run = run if run is not None else Run()
    reports = run.reports

    def emit(report):
        reports.append(report)
        if on_report is not None:
            on_report(report)

    numbered = enumerate(stream, 1)
    line_count = 0
    first = []
    for line_count, line in numbered:
        if line.strip():
            first = [(line_count, line)]
            break
    if first:
        def lines():
            nonlocal line_count
            yield first[0]
            for line_count, line in numbered:
                yield line_count, line
        head = first[0][1].lstrip()
        if head.startswith("{"):
            lab_json.read(lines(), emit, run, bits)
        elif head.startswith("#"):
            # the lab's provenance: CSV follows, or its report lines
            comments = []
            rest = lines()
            for number, line in rest:
                comments.append((number, line))
                if line.strip() and not line.lstrip().startswith("#"):
                    break
            last = comments[-1][1]
            again = itertools.chain(comments, rest)
            if not last.lstrip().startswith("#") and ": KT_" in last:
                lab_text.read(again, emit, run, bits)
            else:
                lab_csv.read(again, emit, run, bits)
        elif lab_csv.is_header(head):
            lab_csv.read(lines(), emit, run, bits)
        else:
            leaptrail.read(lines(), emit, run, bits)
    if not reports:
        raise InputError("no report line in %d line%s of input"
                         % (line_count, "" if line_count == 1 else "s"))
    return reports, reports[-1].m
