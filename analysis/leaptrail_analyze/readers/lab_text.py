"""leaptrail-lab's report format: Leaptrail's report lines between the
lab's comment lines."""

from ..runs import BadReportLine, table_size
from .common import bits_agree
from .lab_comments import LabTail, lab_comment
from .leaptrail import (DEFAULT_PERIOD, UNKNOWN_SIZE, Unwrapper,
                        parse_report_line, place_in_table)


def read(lines, emit, run, bits):
    """leaptrail-lab's report format: its provenance as "#" lines (the
    table's bits and the report period among them), Leaptrail's report
    lines for each hash, and its verdict as "#" lines at the end."""
    run.lab = True
    unwrap = Unwrapper()
    last = {}
    tail = LabTail(run)
    reported = False
    for line_number, line in lines:
        text = line.rstrip("\r\n")
        if text.startswith("#"):
            comment = text[2:] if text.startswith("# ") else text[1:]
            if reported:
                tail.take(comment, line.endswith("\n"))
            elif lab_comment(comment, run, line_number, text):
                if run.settings.get("bits") is not None:
                    bits_agree(run.settings["bits"], bits, line_number, text,
                               "the run's bits are")
                unwrap.period = run.settings.get("every", DEFAULT_PERIOD)
            continue
        report = parse_report_line(line, line_number,
                                   complete=line.endswith("\n"))
        if report is None:
            continue
        reported = True
        stated = run.settings.get("bits")
        if stated is None and bits is None:
            raise BadReportLine(line_number, text, UNKNOWN_SIZE)
        m = table_size(stated if stated is not None else bits)
        place_in_table(report, m, unwrap, line_number, text)
        last[report.label] = report.tours
        emit(report)
    tail.finish(list(last))
