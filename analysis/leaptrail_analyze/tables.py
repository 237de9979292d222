"""The figures as a table or as CSV, a row per look."""

from .readers.leaptrail import LABEL_WIDTH
from .text import group


def format_probability(p, complement):
    """Show a probability with its informative digits: near 1 as 1-x."""
    if complement == 0.0:
        return "1"
    if p == 0.0:
        return "0"
    if complement < 1e-3:
        return "1-%.2e" % complement
    if p < 1e-3:
        return "%.3e" % p
    return "%.4f" % p


def format_deviation(z):
    return "%+.2f" % z


# (heading, width, how to show it); the first column is left-aligned.
_COLUMNS = (
    ("hash", LABEL_WIDTH, lambda f: f.report.label),
    ("tours", 14, lambda f: group(f.report.tours)),
    ("max c", 5, lambda f: str(f.report.max_count)),
    ("slots@c", 11, lambda f: group(f.report.slots_at_max)),
    ("ideal@c", 12, lambda f: "{:,.2f}".format(f.ideal_slots_at_max)),
    ("P(max>=c)", 11,
     lambda f: format_probability(f.p_max_at_least, f.p_max_below)),
    ("E[max]", 7, lambda f: "%.2f" % f.ideal_expected_max),
    ("free", 11, lambda f: group(f.report.free)),
    ("ideal free", 11, lambda f: group(round(f.ideal_free))),
    ("dev(sd)", 9, lambda f: format_deviation(f.free_dev)),
)


def _table_row(cells):
    out = []
    for i, (cell, (_, width, _)) in enumerate(zip(cells, _COLUMNS)):
        out.append(cell.ljust(width) if i == 0 else cell.rjust(width))
    return "  ".join(out).rstrip()


def table_header():
    return _table_row([name for name, _, _ in _COLUMNS])


def table_line(figures):
    return _table_row([show(figures) for _, _, show in _COLUMNS])


CSV_HEADER = ("hash", "tours", "max_count", "slots_at_max",
              "ideal_slots_at_max", "ideal_p_max_at_least",
              "ideal_p_max_below", "ideal_expected_max", "free_slots",
              "ideal_free_slots", "ideal_free_sd", "free_deviation_sd",
              "ideal_p_free")


def csv_row(figures):
    r = figures.report
    return (r.label, r.tours, r.max_count, r.slots_at_max,
            "%.10g" % figures.ideal_slots_at_max,
            "%.10g" % figures.p_max_at_least,
            "%.10g" % figures.p_max_below,
            "%.6f" % figures.ideal_expected_max,
            r.free, "%.3f" % figures.ideal_free, "%.3f" % figures.free_sd,
            "%.4f" % figures.free_dev, "%.6g" % figures.free_p)
