"""leaptrail-lab's CSV: a header, then a row per hash and look with each of
the lab's figures in four columns, between the lab's comment lines."""

import csv

from ..runs import BadReportLine, InputError
from ..text import group
from .common import bits_agree, check_order
from .lab_comments import LabTail, lab_comment
from .lab_values import LAB_COLUMNS, Unfit, lab_figure, lab_report


# What a figure's four columns end in, after its name.
_FIGURE_SUFFIXES = ("_measured", "_expected", "_p", "_log2p")


def _figure_columns(header, line_number):
    """(figure, the places of its four columns) for each figure of a lab
    CSV's header, whatever its name: one that has an F_measured column."""
    place = {name: i for i, name in enumerate(header)}
    out = []
    for name in header:
        if not name.endswith("_measured") or name == "_measured":
            continue
        figure = name[:-len("_measured")]
        missing = [figure + suffix for suffix in _FIGURE_SUFFIXES
                   if figure + suffix not in place]
        if missing:
            raise InputError("line %d: the CSV header has %s but not %s"
                             % (line_number, name, ", ".join(missing)))
        out.append((figure, [place[figure + suffix]
                             for suffix in _FIGURE_SUFFIXES]))
    return out


def _csv_figures(row, columns, line_number, text):
    """The figures of one row of the lab's CSV: a figure whose four cells
    are empty is not one of this hash's (a 32-bit hash has no figure of
    the high 32 bits of a wider one); one whose p is empty does not apply
    yet.  A cell is as the lab writes it, nothing around its number."""
    out = []
    for figure, places in columns:
        cells = [row[i] for i in places]
        if not any(cells):
            continue
        measured, expected, p, log2p = cells
        if not measured or not expected or bool(p) != bool(log2p):
            raise BadReportLine(line_number, text, "the cells of figure %s "
                                "are partly empty" % figure)
        try:
            out.append(lab_figure(figure, *(c or None for c in cells)))
        except Unfit as e:
            raise BadReportLine(line_number, text, str(e)) from None
    return out


def read(lines, emit, run, bits=None):
    run.lab = True
    header = None
    last = {}
    tail = LabTail(run)
    for line_number, line in lines:
        text = line.rstrip("\r\n")
        if text.startswith("#"):
            comment = text[2:] if text.startswith("# ") else text[1:]
            if header is None:
                lab_comment(comment, run, line_number, text)
            else:
                tail.take(comment, line.endswith("\n"))
            continue
        if not text.strip():
            continue
        try:
            row = next(csv.reader([text]))
        except csv.Error as e:
            reason = ("a field longer than %s KiB" % group(
                csv.field_size_limit() // 1024)
                if "field larger" in str(e) else "not a CSV row: %s" % e)
            raise BadReportLine(line_number, text, reason) from None
        if header is None:
            header = [h.strip() for h in row]
            missing = [c for c in LAB_COLUMNS if c not in header]
            if missing:
                raise InputError("line %d: the CSV header lacks %s"
                                 % (line_number, ", ".join(missing)))
            columns = _figure_columns(header, line_number)
            continue
        if len(row) != len(header):
            raise BadReportLine(line_number, text, "%d fields, the header "
                                "has %d" % (len(row), len(header)))
        report = lab_report(dict(zip(header, row)), line_number, text)
        report.figures = tuple(_csv_figures(row, columns, line_number, text))
        bits_agree(report.m.bit_length() - 1, bits, line_number, text,
                   "bits")
        check_order(report, last, line_number, text)
        emit(report)
    tail.finish(list(last))


def is_header(line):
    names = {c.strip() for c in line.split(",")}
    return "tours" in names and "hash" in names
