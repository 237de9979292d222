"""Compare Leaptrail's hash report lines with an ideal random hash.

Leaptrail hashes knight's tours into a table of m = 2^27 slots and, every
ReportAtEvery tours, prints one line per hash with the tours hashed so far n,
the deepest slot count c, how many slots hold c, and how many slots are
still empty.  For each such line this module works out what a perfectly
random hash would have shown after the same n keys, so that a reader can
tell whether a measured figure is luck or a flaw of the hash.

All figures are computed in log space: with n up to 10^10 and m = 2^27 the
raw powers and binomial coefficients are far outside a double's range, and
the interesting probabilities are often far below 1e-16.
"""

import argparse
import csv
import decimal
import functools
import io
import math
import os
import re
import sys

PROG = "leaptrail-analyze"
DEFAULT_BITS = 27
PLOT_WIDTH_IN = 10.0
PLOT_HEIGHT_IN = 7.0
PLOT_DPI = 100
PLOT_FORMATS = (".png", ".svg")

# Leaptrail's labels are padded to 13 characters; these two are the hashes it
# ships with, used to recognise a report line cut short before its colon.
KNOWN_LABELS = ("FNV1A_Velmora", "CRC32")
LABEL_WIDTH = 13


# ---------------------------------------------------------------------------
# Ideal random hash: n keys thrown independently and uniformly into m slots.
# ---------------------------------------------------------------------------

def table_size(bits=DEFAULT_BITS):
    return 1 << bits


def expected_free(n, m):
    """E[empty slots] = m (1 - 1/m)^n."""
    return m * math.exp(n * math.log1p(-1.0 / m))


def free_variance(n, m):
    """Var[empty slots] = E + m(m-1)(1-2/m)^n - E^2, with E = m(1-1/m)^n.

    The terms are near m^2 (about 10^16) while the variance can be as small
    as n^2/2m, so in doubles the difference keeps no correct digit.  Decimal
    arithmetic with 60 digits leaves more than 30 of them at any n for
    m = 2^27 (exp and ln are correctly rounded there).
    """
    if m < 2 or n == 0:
        return 0.0
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        big_m = decimal.Decimal(m)
        q_n = (n * (1 - 1 / big_m).ln()).exp()
        r_n = (n * (1 - 2 / big_m).ln()).exp() if m > 2 else 0
        e = big_m * q_n
        var = e + big_m * (big_m - 1) * r_n - e * e
    return max(float(var), 0.0)


def free_deviation(free, n, m):
    """How many standard deviations `free` lies from the ideal mean."""
    sd = math.sqrt(free_variance(n, m))
    diff = free - expected_free(n, m)
    if sd == 0.0:
        return 0.0 if diff == 0.0 else math.copysign(math.inf, diff)
    return diff / sd


def log_binomial_pmf(n, k, p):
    """log P(Binomial(n, p) = k) for 0 <= k <= n, 0 < p < 1."""
    return (math.log(math.comb(n, k)) + k * math.log(p)
            + (n - k) * math.log1p(-p))


def expected_slots_with(n, c, m):
    """E[slots holding exactly c keys] = m C(n,c) (1/m)^c (1-1/m)^(n-c)."""
    if c < 0 or c > n:
        return 0.0
    return math.exp(math.log(m) + log_binomial_pmf(n, c, 1.0 / m))


def _logsumexp(logs):
    top = max(logs)
    if top == -math.inf:
        return -math.inf
    return top + math.log(math.fsum(math.exp(x - top) for x in logs))


def log_binomial_upper_tail(n, c, p):
    """log P(Binomial(n, p) >= c), summing terms from k = c upwards.

    Terms rise until the mode and then fall at least geometrically, so the
    sum stops once past the mode a term no longer moves the total.
    """
    if c <= 0:
        return 0.0
    if c > n:
        return -math.inf
    mode = (n + 1) * p
    ratio = math.log(p) - math.log1p(-p)
    term = log_binomial_pmf(n, c, p)
    logs = [term]
    top = term
    k = c
    while k < n:
        term += math.log((n - k) / (k + 1)) + ratio
        k += 1
        logs.append(term)
        top = max(top, term)
        if k > mode and term < top - 40:  # e^-40: below double precision
            break
    return _logsumexp(logs)


def _poisson_tail_moments(t, c):
    """For Y ~ Poisson(t) and A = {Y >= c} return
    Q = P(A), D = E[(Y - t); A] and W = E[(Y - t)^2 - t; A].

    D and W are summed term by term so that they keep their full relative
    precision however small Q is.
    """
    log_term = -t + c * math.log(t) - math.lgamma(c + 1)
    q_terms, d_terms, w_terms = [], [], []
    k = c
    while True:
        x = math.exp(log_term)
        q_terms.append(x)
        d_terms.append(x * (k - t))
        w_terms.append(x * ((k - t) ** 2 - t))
        if k > t and (x == 0.0 or x < 1e-18 * q_terms[0]):
            break
        log_term += math.log(t / (k + 1))
        k += 1
    return math.fsum(q_terms), math.fsum(d_terms), math.fsum(w_terms)


def _x_minus_log1p(x):
    """x - log(1 + x), accurate for tiny x."""
    if abs(x) < 1e-4:
        return x * x * (0.5 - x * (1.0 / 3.0 - x * 0.25))
    return x - math.log1p(x)


# Below this log-probability exp() underflows, so P(max >= c) is 1 in a double.
_LOG_UNDERFLOW = -745.0


def log_prob_max_below(n, c, m):
    """log P(every slot holds fewer than c keys) after n keys into m slots.

    Exactly, P(max < c) = n!/m^n [x^n] S(x)^m with S(x) = sum_{k<c} x^k/k!.
    Tilting by t gives the identity
        P(max < c) = (1 - Q_t)^m e^{mt} t^{-n} n!/m^n P_t(X_1+..+X_m = n),
    where X_i are Poisson(t) truncated to {0..c-1} and
    Q_t = P(Poisson(t) >= c).
    Choosing t so that E_t[X] = n/m = lam (the saddle point) and applying the
    local limit theorem to both this sum and the Poisson(n) sum inside n!
    leaves
        log P = m log1p(-Q_t) + n (e - log1p(e)) + 1/2 log(lam / v_t),
    with e = t/lam - 1 and v_t = Var_t(X).  The two correction terms are of
    relative size c^2/n; what is left out (higher cumulants of the truncated
    sum against those of the Poisson sum) is of relative size about
    (c^2/n)^2, below 1e-7 for n >= 10^6 and c <= 20.  The tests hold it
    against exact counts on small tables.

    Slot counts are negatively associated, so P(max < c) <= (1 - p)^m with p
    the binomial tail of one slot; when that bound already underflows the
    answer is -inf without any saddle-point work.
    """
    if c <= 0:
        return -math.inf
    if c > n:
        return 0.0
    if n > m * (c - 1):
        return -math.inf  # pigeonhole: some slot must hold c keys
    log_p = log_binomial_upper_tail(n, c, 1.0 / m)
    p = math.exp(log_p)
    bound = m * math.log1p(-p) if p < 1.0 else -math.inf
    if bound < _LOG_UNDERFLOW:
        return -math.inf

    lam = n / m
    # The truncated mean sits below t by delta(t); solve t = lam + delta(t).
    # delta changes very slowly with t, so the iteration settles at once.
    t = lam
    delta = 0.0
    for _ in range(100):
        q, d, w = _poisson_tail_moments(t, c)
        delta = d / (1.0 - q)
        t_next = lam + delta
        if abs(t_next - t) <= 1e-15 * t:
            t = t_next
            break
        t = t_next
    q, d, w = _poisson_tail_moments(t, c)
    delta = d / (1.0 - q)
    # lam - v_t from the small tail quantities, never as a difference of
    # two numbers close to lam.
    lam_minus_v = w / (1.0 - q) + delta * delta - delta
    eps = delta / lam
    return (m * math.log1p(-q) + n * _x_minus_log1p(eps)
            - 0.5 * math.log1p(-lam_minus_v / lam))


def prob_max_at_least(n, c, m):
    """P(the deepest slot holds c or more keys) for an ideal hash."""
    return -math.expm1(log_prob_max_below(n, c, m))


@functools.lru_cache(maxsize=4096)
def expected_max(n, m):
    """E[deepest count] = sum over c >= 1 of P(max >= c)."""
    if n <= 0:
        return 0.0
    lam = n / m
    total = 0.0
    c = 1
    while True:
        p = prob_max_at_least(n, c, m)
        total += p
        if c > lam and p < 1e-17:
            return total
        c += 1


# ---------------------------------------------------------------------------
# Reading Leaptrail's output.
# ---------------------------------------------------------------------------

class Report:
    """One report line: one hash's state after `tours` keys."""

    __slots__ = ("label", "tours", "slots_at_max", "max_count", "free",
                 "line_number")

    def __init__(self, label, tours, slots_at_max, max_count, free,
                 line_number=0):
        self.label = label
        self.tours = tours
        self.slots_at_max = slots_at_max
        self.max_count = max_count
        self.free = free
        self.line_number = line_number

    def __eq__(self, other):
        return (isinstance(other, Report)
                and all(getattr(self, a) == getattr(other, a)
                        for a in self.__slots__))

    def __repr__(self):
        return "Report(%s)" % ", ".join(
            "%s=%r" % (a, getattr(self, a)) for a in self.__slots__)


class InputError(Exception):
    """A problem with the input, reported as one line on standard error."""


class BadReportLine(InputError):
    def __init__(self, line_number, text, reason):
        self.line_number = line_number
        self.text = text
        self.reason = reason
        super().__init__("line %d: %s: %r" % (line_number, reason, text))


# A report line starts with a label, optional padding and ": KT_".  Anything
# else (banner, settings, allocation notes, totals) is not a report line.
_REPORT_HEAD = re.compile(r"([A-Za-z0-9_]+) *: KT_")
_HASH_SIZE = re.compile(r"HashSizeInBits\s*=\s*(\d+)\s*$")

# Leaptrail prints each figure zero-padded and comma-grouped at a fixed width.
_GROUPED_FIELD_WIDTHS = {"KT_DumpCounter": 13, "slots at maximum": 11,
                         "MAXcollisionsAtSomeSlots": 7, "HASHfreeSLOTS": 13}

# What follows the label and its colon, as literal text and fixed-width
# numbers in turn.
_LAYOUT = (
    ("text", " KT_DumpCounter = "),
    ("number", "KT_DumpCounter"),
    ("text", "; "),
    ("number", "slots at maximum"),
    ("text", " x MAXcollisionsAtSomeSlots = "),
    ("number", "MAXcollisionsAtSomeSlots"),
    ("text", "; HASHfreeSLOTS = "),
    ("number", "HASHfreeSLOTS"),
)


def _grouped_template(width):
    """'d,ddd,ddd' template of the given width, grouped from the right."""
    return "".join("," if (width - 1 - i) % 4 == 3 else "d"
                   for i in range(width))


def _fits_template(token, template):
    return all((ch == ",") if t == "," else ch.isdigit()
               for ch, t in zip(token, template))


def _could_start_report(text):
    """Is `text` the beginning of a report line that ends before its colon?"""
    stripped = text.rstrip(" ")
    for label in KNOWN_LABELS:
        head = label.ljust(LABEL_WIDTH) + ": KT_DumpCounter = "
        if stripped and head.startswith(text):
            return True
    return False


def parse_report_line(text, line_number=0, complete=True):
    """Parse one line of Leaptrail output.

    Returns a Report, or None for a line that is not a report line.  Raises
    BadReportLine for a report line that is cut short or holds a figure that
    does not read as Leaptrail's grouped number.  `complete` is False for a
    last line that had no newline: such a line may be the start of a report
    line cut off anywhere, even inside its label.
    """
    text = text.rstrip("\r\n")
    head = _REPORT_HEAD.match(text)
    if head is None:
        # A whole line that stops inside the label is too little to call a
        # report; a last line cut short may stop anywhere.
        if (not complete or ":" in text) and _could_start_report(text):
            raise BadReportLine(line_number, text, "truncated report line")
        return None
    label = head.group(1)
    rest = text[text.index(":", head.end(1)) + 1:]
    numbers = {}
    for kind, what in _LAYOUT:
        if kind == "text":
            if rest.startswith(what):
                rest = rest[len(what):]
            elif what.startswith(rest):
                raise BadReportLine(line_number, text, "truncated report line")
            else:
                raise BadReportLine(
                    line_number, text,
                    "malformed report line, expected %r" % what.strip())
            continue
        width = _GROUPED_FIELD_WIDTHS[what]
        token = re.match(r"[^; ]*", rest).group(0)
        rest = rest[len(token):]
        template = _grouped_template(width)
        if len(token) == width and _fits_template(token, template):
            numbers[what] = int(token.replace(",", ""))
            continue
        if not rest.strip() and len(token) < width and _fits_template(
                token, template):
            raise BadReportLine(line_number, text, "truncated report line")
        raise BadReportLine(line_number, text,
                            "%s %r is not a number" % (what, token))
    if rest.strip():
        raise BadReportLine(line_number, text,
                            "unexpected text %r after HASHfreeSLOTS"
                            % rest.strip())
    return Report(label, numbers["KT_DumpCounter"],
                  numbers["slots at maximum"],
                  numbers["MAXcollisionsAtSomeSlots"],
                  numbers["HASHfreeSLOTS"], line_number)


def read_reports(stream, on_report=None, bits=DEFAULT_BITS):
    """Read Leaptrail output from `stream`, calling on_report(report, m) for
    every report line as soon as it is read.

    Returns (reports, m).  A HashSizeInBits line, when present, sets the table
    size.  Raises BadReportLine at the first bad report line, after the good
    lines before it have been passed on, and InputError if there was none.
    """
    reports = []
    m = table_size(bits)
    line_number = 0
    for line_number, line in enumerate(stream, 1):
        size = _HASH_SIZE.match(line.strip())
        if size and 1 <= int(size.group(1)) <= 62:
            m = table_size(int(size.group(1)))
            continue
        report = parse_report_line(line, line_number,
                                   complete=line.endswith("\n"))
        if report is None:
            continue
        for value, what in ((report.free, "HASHfreeSLOTS"),
                            (report.slots_at_max, "slots at maximum")):
            if value > m:
                raise BadReportLine(
                    line_number, line.rstrip("\r\n"),
                    "%s %s exceeds the table's %s slots"
                    % (what, group(value), group(m)))
        reports.append(report)
        if on_report is not None:
            on_report(report, m)
    if not reports:
        raise InputError("no report line in %d line%s of input"
                         % (line_number, "" if line_number == 1 else "s"))
    return reports, m


# ---------------------------------------------------------------------------
# Figures per report and their output.
# ---------------------------------------------------------------------------

def group(n):
    """Whole number with comma groups, as Leaptrail prints its figures."""
    return "{:,}".format(int(n))


class Figures:
    """A report together with the ideal hash's figures for the same n."""

    def __init__(self, report, m):
        n, c = report.tours, report.max_count
        self.report = report
        self.m = m
        self.ideal_free = expected_free(n, m)
        self.free_sd = math.sqrt(free_variance(n, m))
        self.free_dev = free_deviation(report.free, n, m)
        self.ideal_slots_at_max = expected_slots_with(n, c, m)
        log_below = log_prob_max_below(n, c, m)
        self.p_max_below = math.exp(log_below)
        self.p_max_at_least = -math.expm1(log_below)
        self.ideal_expected_max = expected_max(n, m)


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
    # Far-off values (a broken hash) switch to exponent form to keep the
    # column's width.
    if abs(z) >= 1e5:
        return "%+.2e" % z
    return "%+.2f" % z


# (heading, width, how to show it); the first column is left-aligned.
_COLUMNS = (
    ("hash", LABEL_WIDTH, lambda f: f.report.label),
    ("tours", 13, lambda f: group(f.report.tours)),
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
              "ideal_free_slots", "ideal_free_sd", "free_deviation_sd")


def csv_row(figures):
    r = figures.report
    return (r.label, r.tours, r.max_count, r.slots_at_max,
            "%.10g" % figures.ideal_slots_at_max,
            "%.10g" % figures.p_max_at_least,
            "%.10g" % figures.p_max_below,
            "%.6f" % figures.ideal_expected_max,
            r.free, "%.3f" % figures.ideal_free, "%.3f" % figures.free_sd,
            "%.4f" % figures.free_dev)


def check_plot_path(path):
    """Refuse a plot path early, before a long run has been read."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in PLOT_FORMATS:
        return "plot file must end in .png or .svg: %r" % path
    if os.path.isdir(path):
        return "cannot write plot %r: it is a directory" % path
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        return "cannot write plot %r: no directory %r" % (path, parent)
    return None


def load_pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def draw_plot(plt, all_figures, path):
    """Free-slot deviation and deepest count against tours, per hash."""
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    m = all_figures[0].m
    by_hash = {}
    for f in all_figures:
        by_hash.setdefault(f.report.label, []).append(f)
    tours_axis = FuncFormatter(lambda x, _: group(x) if x >= 0 else "")

    # Text stays text in SVG, so the figure can be searched and edited.
    plt.rcParams["svg.fonttype"] = "none"
    fig, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(PLOT_WIDTH_IN, PLOT_HEIGHT_IN),
        dpi=PLOT_DPI)
    fig.suptitle("Leaptrail hashes against an ideal random hash "
                 "(m = %s slots)" % group(m))

    top.axhspan(-2, 2, color="0.92", label="ideal, within 2 sd")
    top.axhline(0, color="0.4", linewidth=0.8)
    for label, rows in by_hash.items():
        top.plot([f.report.tours for f in rows], [f.free_dev for f in rows],
                 marker="o", markersize=3, label=label)
    top.set_ylabel("free slots - ideal (sd)")
    top.legend(loc="best", fontsize="small")
    top.grid(True, alpha=0.3)

    lo = min(f.report.tours for f in all_figures)
    hi = max(f.report.tours for f in all_figures)
    steps = 200 if hi > lo else 1
    grid = sorted({lo + (hi - lo) * i // steps for i in range(steps + 1)})
    bottom.plot(grid, [expected_max(n, m) for n in grid], color="black",
                linestyle="--", label="ideal expected deepest count")
    # Counts are whole numbers and hashes often agree; nudging each hash a
    # little off the integer keeps every line visible.
    spread = 0.04
    for i, (label, rows) in enumerate(by_hash.items()):
        nudge = (i - (len(by_hash) - 1) / 2.0) * spread
        bottom.step([f.report.tours for f in rows],
                    [f.report.max_count + nudge for f in rows], where="post",
                    marker="o", markersize=3, label=label)
    bottom.yaxis.set_major_locator(MaxNLocator(integer=True))
    bottom.set_ylabel("deepest count (keys in one slot)")
    bottom.set_xlabel("tours hashed")
    bottom.xaxis.set_major_formatter(tours_axis)
    bottom.legend(loc="best", fontsize="small")
    bottom.grid(True, alpha=0.3)

    try:
        fig.savefig(path, dpi=PLOT_DPI)
    finally:
        plt.close(fig)


class _UsageParser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("%s: %s\n" % (PROG, message))
        sys.exit(2)


HELP_EPILOG = """\
columns, for each report line and hash:
  tours       n, keys hashed so far (KT_DumpCounter)
  max c       deepest count: keys in the fullest slot
  slots@c     slots holding c keys, as measured
  ideal@c     expected slots holding exactly c for an ideal hash,
              m C(n,c) (1/m)^c (1-1/m)^(n-c)
  P(max>=c)   probability that an ideal hash's deepest slot holds c or more
              keys after n keys; shown as 1-x when it is close to 1
  E[max]      an ideal hash's expected deepest count
  free        empty slots, as measured (HASHfreeSLOTS)
  ideal free  m (1-1/m)^n, the expected empty slots
  dev(sd)     (free - ideal free) / sd, with the exact variance of the
              number of empty slots,
              m(1-1/m)^n + m(m-1)(1-2/m)^n - (m(1-1/m)^n)^2

P(max>=c) does not treat the slots as independent.  P(max<c) is exactly
the coefficient n!/m^n [x^n] (sum_{k<c} x^k/k!)^m; it is evaluated at its
saddle point with the local limit correction, in log space.  The relative
error is about (c^2/n)^2: below 1e-7 for n >= 1,000,000 and c <= 20.
m = 2^27 unless the input has a HashSizeInBits line.

exit status: 0 on success; 2 for a usage error, an input with no report line,
a report line cut short or with a figure that does not read, or a plot that
cannot be written (the lines read before the problem are still printed).
"""


def build_parser():
    parser = _UsageParser(
        prog=PROG,
        description="Read Leaptrail's output and set each hash's report "
                    "lines beside the figures of an ideal random hash.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", nargs="?", metavar="FILE",
                        help="Leaptrail's standard output (default: standard "
                             "input, also with '-')")
    parser.add_argument("--csv", action="store_true",
                        help="print CSV with a header instead of the table")
    parser.add_argument("--plot", metavar="OUT.png|OUT.svg",
                        help="also draw free-slot deviation and deepest count "
                             "against tours")
    return parser


def _error(message):
    sys.stderr.write("%s: %s\n" % (PROG, message))


def main(argv=None, stdin=None, stdout=None):
    args = build_parser().parse_args(argv)
    out = stdout if stdout is not None else sys.stdout

    plt = None
    if args.plot is not None:
        problem = check_plot_path(args.plot)
        if problem:
            _error(problem)
            return 2
        try:
            plt = load_pyplot()
        except ImportError:
            _error("--plot needs matplotlib: "
                   "apt-get install python3-matplotlib")
            return 2

    source = args.file if args.file not in (None, "-") else "standard input"
    try:
        if args.file in (None, "-"):
            raw = stdin if stdin is not None else sys.stdin.buffer
            stream = io.TextIOWrapper(raw, encoding="utf-8", errors="replace",
                                      newline=None)
        else:
            stream = open(args.file, encoding="utf-8", errors="replace")
    except OSError as e:
        _error("cannot read %s: %s" % (args.file, e.strerror or e))
        return 2

    writer = csv.writer(out, lineterminator="\n") if args.csv else None
    all_figures = []

    def emit(report, m):
        figures = Figures(report, m)
        if not all_figures:
            if writer:
                writer.writerow(CSV_HEADER)
            else:
                out.write(table_header() + "\n")
        all_figures.append(figures)
        if writer:
            writer.writerow(csv_row(figures))
        else:
            out.write(table_line(figures) + "\n")
        out.flush()  # a live run piped in shows each report as it comes

    status = 0
    problem = None
    try:
        with stream:
            read_reports(stream, emit)
    except BadReportLine as e:
        problem = "%s %s" % (source, e)
    except InputError as e:
        problem = "%s: %s" % (source, e)
    if problem:
        status = 2

    if plt is not None and all_figures:
        try:
            draw_plot(plt, all_figures, args.plot)
        except (OSError, ValueError, RuntimeError) as e:
            _error("cannot write plot %r: %s"
                   % (args.plot, getattr(e, "strerror", None) or e))
            status = 2
    if problem:
        _error(problem)
    return status


def run(argv=None):
    """Entry point for the command: quiet on a closed pipe or Ctrl-C."""
    try:
        return main(argv)
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); nothing more to say.
        try:
            sys.stdout = open(os.devnull, "w")
        except OSError:
            pass
        return 0
    except KeyboardInterrupt:
        return 130
