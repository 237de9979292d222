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
import collections
import csv
import decimal
import functools
import io
import itertools
import json
import math
import os
import re
import sys
import unicodedata

import numpy as np
from scipy import stats

import leaptrail_looks as looks

PROG = "leaptrail-analyze"
VERSION = "2.0"
DEFAULT_BITS = 27
PLOT_WIDTH_IN = 10.0
PLOT_HEIGHT_IN = 7.0
PLOT_DPI = 100
PLOT_FORMATS = (".png", ".pdf", ".svg")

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


def log_expected_free(n, m):
    """log E[empty slots], finite where E itself underflows."""
    return math.log(m) + n * math.log1p(-1.0 / m)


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
        ctx.traps[decimal.Underflow] = False
        big_m = decimal.Decimal(m)
        q_n = (n * (1 - 1 / big_m).ln()).exp()
        r_n = (n * (1 - 2 / big_m).ln()).exp() if m > 2 else 0
        e = big_m * q_n
        var = e + big_m * (big_m - 1) * r_n - e * e
    return max(float(var), 0.0)


def free_law(n, m):
    """The law of an ideal hash's free-slot count after n keys."""
    return looks.FreeLaw(expected_free(n, m), free_variance(n, m),
                         log_expected_free(n, m))


def free_deviation(free, n, m):
    """How many standard deviations `free` lies from the ideal mean: the
    plain (free - E)/sd while many slots are free, the deviate of the exact
    law's tail when few are (see leaptrail_looks.FreeLaw.deviate)."""
    return float(free_law(n, m).deviate(free))


# Counts run to 10^18 and beyond, where log n! as a difference of lgamma
# values keeps no digit of a probability.  The binomial and Poisson terms
# are therefore written, after Loader, as Stirling's series plus the
# deviance bd0(x, mu) = x log(x/mu) + mu - x, each summed without
# cancellation (both live in leaptrail_looks).
_stirlerr = looks.stirlerr
_bd0 = looks.bd0
_LOG_2PI = math.log(2.0 * math.pi)


def log_binomial_pmf(n, k, p):
    """log P(Binomial(n, p) = k) for 0 <= k <= n, 0 < p < 1."""
    if k < 0 or k > n:
        return -math.inf
    if k == 0:
        return n * math.log1p(-p)
    if k == n:
        return n * math.log(p)
    n, k = float(n), float(k)
    mean = n * p
    return (_stirlerr(n) - _stirlerr(k) - _stirlerr(n - k)
            - _bd0(k, mean) - _bd0(n - k, n - mean)
            + 0.5 * (math.log(n / (k * (n - k))) - _LOG_2PI))


def expected_slots_with(n, c, m):
    """E[slots holding exactly c keys] = m C(n,c) (1/m)^c (1-1/m)^(n-c)."""
    if c < 0 or c > n:
        return 0.0
    return math.exp(math.log(m) + log_binomial_pmf(n, c, 1.0 / m))


# A tail probability above this is a double that scipy's incomplete beta
# (Boost's) gives to nearly full relative precision, up to n = 2^50; beyond
# that n, or below this tail, the tail is worked out here in log space.
_TAIL_IN_RANGE = 1e-280
_BINOMIAL_DIRECT_UP_TO = 2 ** 50


def _log_binomial_saddle(n, x, p):
    """log of the Binomial(n, p) tail beyond x (upper if x > np, else
    lower), by the saddle-point formula of Lugannani and Rice: relative
    error of order 1/n."""
    mean = n * p
    deviance = _bd0(x, mean) + _bd0(n - x, n - mean)
    s = math.log(x / mean) - math.log((n - x) / (n - mean))
    return looks.log_saddle_tail(deviance, s, x * (n - x) / n)


def log_binomial_upper_tail(n, c, p):
    """log P(Binomial(n, p) >= c)."""
    if c <= 0:
        return 0.0
    if c > n:
        return -math.inf
    if n <= _BINOMIAL_DIRECT_UP_TO:
        with np.errstate(all="ignore"):  # Boost warns as a tail underflows
            tail = float(stats.binom.sf(c - 1, n, p))
        if tail > _TAIL_IN_RANGE:
            return math.log(tail)
        # So far out the terms fall from k = c on, each by the factor
        # (n - k) p / ((k + 1) q), itself falling.
        log_odds = math.log(p) - math.log1p(-p)
        rest = looks.log_falling_sum(
            lambda i, j: (np.log(np.arange(n - c - i, n - c - j, -1,
                                           dtype=float))
                          - np.log(np.arange(c + 1 + i, c + 1 + j,
                                             dtype=float)) + log_odds),
            n - c)
        if rest is not None:
            return log_binomial_pmf(n, c, p) + rest
    x = c - 0.5
    tail = _log_binomial_saddle(n, x, p)
    return tail if x > n * p else looks.log1mexp(tail)


def log_poisson_upper_tail(c, t, log_t=None):
    """log P(Poisson(t) >= c); log_t, if given, is log t (for a t too small
    for a double)."""
    return looks.log_poisson_upper(c, t, log_t)


def _log_max_below_two_slots(n, c):
    """log P(max < c) for m = 2, exactly: the first slot holds X ~
    Binomial(n, 1/2) keys and the other n - X, so both stay below c when
    n - c < X < c."""
    low, high = n - c + 1, c - 1
    if high - low <= 2000:
        ks = range(low, high + 1)
        return looks.logsumexp([log_binomial_pmf(n, k, 0.5) for k in ks])
    outside = 2.0 * math.exp(log_binomial_upper_tail(n, c, 0.5))
    return math.log1p(-outside) if outside < 1.0 else -math.inf


def log_prob_max_below(n, c, m):
    """log P(every slot holds fewer than c keys) after n keys into m slots.

    Exactly, P(max < c) = n!/m^n [x^n] S(x)^m with S(x) = sum_{k<c} x^k/k!.
    Tilting by t gives the identity
        P(max < c) = (1 - Q_t)^m e^{mt} t^{-n} n!/m^n P_t(X_1+..+X_m = n),
    where X_i are Poisson(t) truncated to {0..c-1} and
    Q_t = P(Poisson(t) >= c).
    Choosing t so that E_t[X] = n/m = lam (the saddle point) and applying the
    local limit theorem, with its first Edgeworth term, to the sum leaves
        log P = m log1p(-Q_t) + n (e - log1p(e)) + 1/2 log(lam / v_t)
                + stirlerr(n) + edge_t / m,
    with e = t/lam - 1, v_t = Var_t(X) and stirlerr(n) = log n! less
    Stirling's formula.  What is left out is of relative order 1/m^2 in
    the sum's local law.  For fewer than 64 slots, while m c is small, the
    sum's law is raised to its power outright instead, and for m = 2 the
    whole law is written out exactly.  The tests hold all three against
    exact counts on small tables.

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
    if m == 2:
        return _log_max_below_two_slots(n, c)
    if n == m * (c - 1):
        # every slot holds exactly c - 1: the multinomial term itself
        return (0.5 * (_LOG_2PI + math.log(n)) + _stirlerr(float(n))
                - m * (0.5 * (_LOG_2PI + math.log(c - 1))
                       + _stirlerr(float(c - 1))))
    log_p = log_binomial_upper_tail(n, c, 1.0 / m)
    bound = m * looks.log1mexp(log_p)
    if bound < _LOG_UNDERFLOW:
        return -math.inf
    lam = n / m
    tilt = looks.truncated_poisson_tilt(lam, c)
    if tilt is None:
        return bound
    log_keep, eps, log_v, edge, t = tilt
    head = m * log_keep + n * _x_minus_log1p(eps) + _stirlerr(float(n))
    if m < _EXACT_SUM_SLOTS and m * c <= _EXACT_SUM_COUNTS:
        # few slots: the sum's law itself rather than its local limit
        return (head + 0.5 * (_LOG_2PI + math.log(n))
                + looks.log_sum_pmf_at(t, c, m, n))
    # The Edgeworth term enters as it is, not through log1p: with no
    # truncation it is -1/12n and cancels stirlerr(n) to order 1/n^3.
    return head - 0.5 * log_v + edge / m


# Below this many slots, and while m c is at most the second figure, the
# local law of the sum behind P(max < c) is computed outright.
_EXACT_SUM_SLOTS = 64
_EXACT_SUM_COUNTS = 1 << 18


def _x_minus_log1p(x):
    """x - log(1 + x), accurate for tiny x."""
    if abs(x) < 1e-4:
        return x * x * (0.5 - x * (1.0 / 3.0 - x * 0.25))
    return x - math.log1p(x)


# Below this log-probability exp() underflows, so P(max >= c) is 1 in a double.
_LOG_UNDERFLOW = -745.0

# Below this P(max >= c) is m times one slot's tail to twelve digits (the
# next Bonferroni term is smaller by that much).
_LOG_UNION_EXACT = math.log(1e-12)


def log_prob_max_at_least(n, c, m):
    """log P(the deepest slot holds c or more keys), finite however small
    the probability."""
    if c <= 1:
        return 0.0 if n > 0 or c <= 0 else -math.inf
    if c > n:
        return -math.inf
    log_union = math.log(m) + log_binomial_upper_tail(n, c, 1.0 / m)
    if log_union < _LOG_UNION_EXACT:
        return log_union
    return looks.log1mexp(log_prob_max_below(n, c, m))


def prob_max_at_least(n, c, m):
    """P(the deepest slot holds c or more keys) for an ideal hash."""
    return math.exp(log_prob_max_at_least(n, c, m))


# Evaluations of P(max >= c) behind one expected maximum where the counts
# are spread too widely to sum one by one.
_EXPECTED_MAX_POINTS = 160
# Up to this stretch of counts the terms are summed one by one.
_EXPECTED_MAX_ONE_BY_ONE = 600


@functools.lru_cache(maxsize=4096)
def expected_max(n, m):
    """E[deepest count] = sum over c >= 1 of P(max >= c).

    P(max >= c) is 1 up to the pigeonhole bound and falls to nothing over a
    stretch of a few standard deviations of one slot's count.  Where that
    stretch is short (600 counts) the terms are summed one by one; where
    it is long, the function of c is smooth, so the trapezoid rule on a
    grid of whole counts, with the Euler-Maclaurin terms at its ends, sums
    it to many digits.
    """
    if n <= 0:
        return 0.0
    if m == 2:
        # n/2 plus de Moivre's mean absolute deviation of Binomial(n, 1/2)
        k = n // 2 + 1
        return n / 2 + k * math.exp(log_binomial_pmf(n, k, 0.5))
    lam = n / m
    # every c up to here is certain: some slot holds at least lam keys
    sure = max(1, -(-n // m))
    sd = math.sqrt(lam * (1.0 - 1.0 / m)) + 1.0
    high = sure
    step = max(1, int(sd))
    while prob_max_at_least(n, high, m) >= 1e-17:
        high += step
        step *= 2
    if high - sure <= _EXPECTED_MAX_ONE_BY_ONE:
        total = float(sure)
        for c in range(sure + 1, high + 1):
            total += prob_max_at_least(n, c, m)
        return total
    h = max(1, (high - sure) // _EXPECTED_MAX_POINTS)
    steps = -(-(high - sure) // h)
    points = [sure + i * h for i in range(steps + 1)]
    values = [prob_max_at_least(n, c, m) for c in points]
    inner = h * (math.fsum(values) - 0.5 * (values[0] + values[-1]))
    # Euler-Maclaurin: the sum over whole counts less the trapezoid is the
    # half end terms and (1 - h^2)/12 of the slope's change; the slope is
    # nothing at the far end, and at the near one (where few slots leave
    # the function a corner at the pigeonhole bound) it is taken from the
    # next two counts.
    slope = (-3.0 * values[0] + 4.0 * prob_max_at_least(n, sure + 1, m)
             - prob_max_at_least(n, sure + 2, m)) / 2.0
    total = (inner + 0.5 * (values[0] + values[-1])
             - (1.0 - h * h) / 12.0 * slope)
    # f(sure) = 1 by the pigeonhole, counted in `sure` itself
    return sure + total - values[0]


# ---------------------------------------------------------------------------
# Reading Leaptrail's output.
# ---------------------------------------------------------------------------

class Report:
    """One report line: one hash's state after `tours` keys."""

    __slots__ = ("label", "tours", "slots_at_max", "max_count", "free",
                 "line_number", "m", "figures")

    def __init__(self, label, tours, slots_at_max, max_count, free,
                 line_number=0, m=None, figures=()):
        self.label = label
        self.tours = tours
        self.slots_at_max = slots_at_max
        self.max_count = max_count
        self.free = free
        self.line_number = line_number
        self.m = m  # the table's slots, once the reader knows them
        # the lab's own figures of this look (LabFigure), in its order
        self.figures = tuple(figures)

    def __eq__(self, other):
        return (isinstance(other, Report)
                and all(getattr(self, a) == getattr(other, a)
                        for a in self.__slots__))

    def __repr__(self):
        return "Report(%s)" % ", ".join(
            "%s=%r" % (a, getattr(self, a)) for a in self.__slots__)


class InputError(Exception):
    """A problem with the input, reported as one line on standard error."""


# A line is quoted in an error message up to this many characters.
QUOTE_UP_TO = 200


def quoted(text):
    """A line as an error message quotes it: whole if short, else its
    beginning and its length."""
    if len(text) <= QUOTE_UP_TO:
        return repr(text)
    return "%r... (%s characters)" % (text[:QUOTE_UP_TO], group(len(text)))


class BadReportLine(InputError):
    def __init__(self, line_number, text, reason):
        self.line_number = line_number
        self.text = text
        self.reason = reason
        super().__init__("line %d: %s: %s" % (line_number, reason,
                                               quoted(text)))


def _control_character(text):
    """The first control character in text, or None."""
    for ch in text:
        if unicodedata.category(ch) == "Cc":
            return ch
    return None


# A report line starts with a label, optional padding and ": KT_".  Anything
# else (banner, settings, allocation notes, totals) is not a report line.
_REPORT_HEAD = re.compile(r"(.*?) *: KT_")
_HASH_SIZE = re.compile(r"HashSizeInBits\s*=\s*([0-9]+)\s*$")
_PERIOD = re.compile(r"ReportAtEvery\s*=\s*([0-9,]+)\s*$")
_LIMIT = re.compile(r"KT to be hashed\s*=\s*([0-9,]+)\s*$")
BANNER = "Leaptrail_z8uded_Velmora, subrevision A"

# KT_DumpCounter shows only the last ten digits of the tour count.
COUNTER_MODULUS = 10 ** 10
DEFAULT_PERIOD = 1_000_000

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
    # isdigit() would also take other scripts' digits, and superscripts
    return all((ch == ",") if t == "," else "0" <= ch <= "9"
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
    if not label.strip():
        raise BadReportLine(line_number, text, "a report line without a "
                            "hash's name")
    control = _control_character(label)
    if control is not None:
        raise BadReportLine(line_number, text, "a control character (%r) in "
                            "the hash's name" % control)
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



class LabFigure(collections.namedtuple(
        "LabFigure", "name measured expected p log2p applicable")):
    """One of the lab's figures at one look, as it wrote it: its p and
    -log2 p are None while the figure does not apply yet, and -log2 p is
    inf for a p of 0."""

    def bits(self):
        """-log2 p, NaN where the figure does not apply (a gap in a plot)."""
        return self.log2p if self.applicable else math.nan


# A wide hash's exact repeats of its whole value and XOR at one look, from
# the lab's second reading of the tours; `width` is None where the format
# does not say it.
FullWidthRow = collections.namedtuple("FullWidthRow",
                                      "tours hash width figures")


class Run:
    """What the reader learnt about one run besides its reports."""

    def __init__(self, name="standard input"):
        self.name = name
        self.limit = None    # the "KT to be hashed" figure, as printed
        self.reports = []
        # A lab run was judged by the lab: its verdict lines, as it wrote
        # them, or None while they have not been read.
        self.lab = False
        self.lab_verdict = None
        # The lab's JSON stops short of its closing brace: the run, or its
        # output, was cut short.
        self.lab_cut = False
        # The lab's provenance: square, tours, bits, every, level, command
        # (each None where it was not read).
        self.settings = {}
        # The lab's sections after its reports: the full-width figures
        # (FullWidthRow) and its notes on them; after the verdict, the
        # verdicts across seeds and the speeds, in the lab's own words.
        self.full_width = []
        self.full_width_notes = []
        self.across_seeds = []
        self.speeds = []

    def lab_looks(self):
        """The lab's figures per hash and look: {hash: {tours: {figure:
        LabFigure}}}, the reports' own and the full-width ones at their
        looks, hashes and looks in the order read."""
        out = {}
        for r in self.reports:
            if r.figures:
                look = out.setdefault(r.label, {}).setdefault(r.tours, {})
                look.update((f.name, f) for f in r.figures)
        for row in self.full_width:
            look = out.setdefault(row.hash, {}).setdefault(row.tours, {})
            look.update((f.name, f) for f in row.figures)
        for label, by_tours in out.items():
            out[label] = dict(sorted(by_tours.items()))
        return out

    def title(self):
        s = self.settings
        if self.lab and s.get("tours") is not None:
            words = ["leaptrail-lab %s" % (s.get("square") or "").lower(),
                     "%s tours" % group(s["tours"])]
            if s.get("bits") is not None:
                words.append("%d bits" % s["bits"])
            return "%s: %s" % (self.name, ", ".join(words).replace(
                "lab , ", "lab, "))
        if self.limit is None:
            return self.name
        shown = self.limit + (" (no limit)" if self.limit.strip("0,") == ""
                              else "")
        return "%s, KT to be hashed = %s" % (self.name, shown)


class _Unwrapper:
    """Restores the digits KT_DumpCounter drops past 9,999,999,999 tours.

    A counter that falls by exactly 10,000,000,000 less one report period
    has passed ten digits; any other fall (or a standstill) means a second
    run follows the first in the same input.
    """

    def __init__(self):
        self.period = DEFAULT_PERIOD
        self.last = {}  # label -> (shown counter, full count)

    def full_count(self, report):
        shown = report.tours
        before = self.last.get(report.label)
        full = shown
        if before is not None:
            last_shown, last_full = before
            base = last_full - last_shown
            if shown > last_shown:
                full = base + shown
            elif last_shown - shown == COUNTER_MODULUS - self.period:
                full = base + COUNTER_MODULUS + shown
            else:
                raise ValueError(
                    "two runs in one input: %s's KT_DumpCounter goes from %s "
                    "back to %s" % (report.label, _shown(last_shown),
                                    _shown(shown)))
        self.last[report.label] = (shown, full)
        return full


def _shown(n):
    """A counter as Leaptrail shows it: ten digits, zero-padded."""
    return "%d,%03d,%03d,%03d" % (n // 10 ** 9, n // 10 ** 6 % 1000,
                                  n // 1000 % 1000, n % 1000)


def _check_slots(report, m, line_number, text):
    for value, what in ((report.free, "HASHfreeSLOTS"),
                        (report.slots_at_max, "slots at maximum")):
        if value > m:
            raise BadReportLine(
                line_number, text, "%s %s exceeds the table's %s slots"
                % (what, group(value), group(m)))


UNKNOWN_SIZE = ("the table size is unknown: these report lines are not "
                "Leaptrail's own (its hashes FNV1A_Velmora and CRC32, every "
                "1,000,000 tours) and come without HashSizeInBits or "
                "leaptrail-lab's '# square ..., bits ...' line; give --bits")


def _bits_agree(stated, given, line_number, text, what):
    if given is not None and stated != given:
        raise BadReportLine(line_number, text, "%s %d, but --bits %d"
                            % (what, stated, given))


def _read_leaptrail(lines, emit, run, bits):
    """Leaptrail's output.  Its table has 2^27 slots, or 2^k after a
    HashSizeInBits = k line; bare report lines are taken as Leaptrail's
    only while they are what Leaptrail prints (its two hashes, every
    1,000,000 tours), and otherwise need --bits."""
    m = None if bits is None else table_size(bits)
    own = False  # a banner or a settings line: Leaptrail's whole output
    unwrap = _Unwrapper()
    banners = 0
    for line_number, line in lines:
        stripped = line.strip()
        if stripped == BANNER:
            banners += 1
            own = True
            if banners > 1:
                raise BadReportLine(line_number, stripped,
                                    "two runs in one input: a second banner")
            continue
        size = _HASH_SIZE.match(stripped)
        if size and 1 <= int(size.group(1)) <= 62:
            _bits_agree(int(size.group(1)), bits, line_number, stripped,
                        "HashSizeInBits =")
            m = table_size(int(size.group(1)))
            own = True
            continue
        period = _PERIOD.match(stripped)
        if period:
            unwrap.period = int(period.group(1).replace(",", "")) or 1
            own = True
            continue
        limit = _LIMIT.match(stripped)
        if limit:
            run.limit = limit.group(1)
            own = True
            continue
        report = parse_report_line(line, line_number,
                                   complete=line.endswith("\n"))
        if report is None:
            continue
        text = line.rstrip("\r\n")
        if bits is None and not own and not (
                report.label in KNOWN_LABELS
                and report.tours % DEFAULT_PERIOD == 0):
            raise BadReportLine(line_number, text, UNKNOWN_SIZE)
        if m is None:
            m = table_size(DEFAULT_BITS)
        _check_slots(report, m, line_number, text)
        report.m = m
        try:
            report.tours = unwrap.full_count(report)
        except ValueError as e:
            raise BadReportLine(line_number, text, str(e)) from None
        emit(report)


# The lab's provenance line, in its CSV and report formats after "# ".
_LAB_SETTINGS = re.compile(
    r"square (\S+), tours ([0-9,]+), bits ([0-9]+), report every ([0-9,]+), "
    r"key \S+, level (\S+)$")
_LAB_COMMAND = re.compile(r"command: (.*)$")


def _lab_comment(comment, run, line_number, text):
    """Take the lab's settings from one of its provenance lines."""
    settings = _LAB_SETTINGS.match(comment)
    if settings:
        square, tours, bits, every, level = settings.groups()
        try:
            lab_number(level, "level", "level")
            tours, bits, every = (
                lab_number(v.replace(",", ""), "count", k)
                for k, v in (("tours", tours), ("bits", bits),
                             ("every", every)))
        except _Unfit as e:
            raise BadReportLine(line_number, text, str(e)) from None
        if not 1 <= bits <= 62:
            raise BadReportLine(line_number, text,
                                "bits %d is out of range" % bits)
        run.settings.update(square=square, tours=tours, bits=bits,
                            every=every or 1, level=level)
        return True
    command = _LAB_COMMAND.match(comment)
    if command and "command" not in run.settings:
        run.settings["command"] = command.group(1)
        return True
    return False


def _read_lab_report(lines, emit, run, bits):
    """leaptrail-lab's report format: its provenance as "#" lines (the
    table's bits and the report period among them), Leaptrail's report
    lines for each hash, and its verdict as "#" lines at the end."""
    run.lab = True
    unwrap = _Unwrapper()
    last = {}
    tail = _LabTail(run)
    reported = False
    for line_number, line in lines:
        text = line.rstrip("\r\n")
        if text.startswith("#"):
            comment = text[2:] if text.startswith("# ") else text[1:]
            if reported:
                tail.take(comment, line.endswith("\n"))
            elif _lab_comment(comment, run, line_number, text):
                if run.settings.get("bits") is not None:
                    _bits_agree(run.settings["bits"], bits, line_number, text,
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
        _check_slots(report, m, line_number, text)
        report.m = m
        try:
            report.tours = unwrap.full_count(report)
        except ValueError as e:
            raise BadReportLine(line_number, text, str(e)) from None
        last[report.label] = report.tours
        emit(report)
    tail.finish(list(last))


LAB_COLUMNS = ("tours", "hash", "bits", "max", "at_max", "free")
# The counts the lab writes beside them: held to their range where a report
# has them (an older lab's has not).
LAB_MORE_COUNTS = ("max_high", "at_max_high", "free_high", "collisions",
                   "neighbours")

# The lab's counts are unsigned 64-bit numbers.
MAX_COUNT = 2 ** 64 - 1


class _Unfit(Exception):
    """One of the lab's numbers is not what its kind can be: the words say
    why, the caller where."""


# A count as text: digits alone (int() would also take "+1", "1_000" and
# other scripts' digits, none of which the lab writes).
_WHOLE = re.compile(r"-?[0-9]+")

# In its text formats the lab writes a value that is not finite as inf or
# nan (its JSON has null there instead).
_NOT_FINITE_WORDS = ("inf", "-inf", "nan", "-nan")

# What a number of each kind must be, in an error's words.
_IN_RANGE = {"real": "a finite number", "p": "a probability",
             "log2p": "a -log2 of a probability",
             "level": "a number strictly between 0 and 1"}


def _written(raw, json_value=False):
    """A value as an error shows it: text quoted (and a JSON string said to
    be one), a JSON value as JSON writes it, a long one by its beginning
    and its length."""
    if isinstance(raw, str):
        return quoted(raw) + (" (a string)" if json_value else "")
    if raw is None or isinstance(raw, bool):
        return json.dumps(raw)
    shown = repr(raw)
    if len(shown) <= 40:
        return shown
    return "%s... (%s digits)" % (shown[:20], group(len(shown)))


# What a field of text may hold, as the lab writes each kind of number.
_TEXT_COUNT = "digits 0-9 alone"
_TEXT_REAL = "digits 0-9 with an optional -, point and exponent, or inf or nan"


def lab_number(raw, kind, name, json_value=False):
    """One of the lab's numbers, checked against what its kind can be:
    `raw` is a JSON value (json_value true: only a JSON number is one, not
    a string or true or false), or a field of text as the lab's text
    formats write numbers, nothing around it (a CSV cell, a # line;
    --level too); `name` is what an error calls it.  Raises _Unfit.  The
    kinds:

      count  a whole number from 0 to 2^64 - 1 (the lab counts in 64 bits)
      real   a finite number (a measured or expected value, a speed); text
             may also say inf or nan, the lab's words for one that is not
      p      a probability, from 0 to 1
      log2p  -log2 of a probability: 0 or more (inf in text, for a p of 0)
      level  strictly between 0 and 1

    A number past a double's range, and JSON's NaN and Infinity, which the
    lab never writes, are none of these.
    """
    if kind == "count":
        if json_value and not _is_whole(raw):
            raise _Unfit("%s %s is not a whole number"
                         % (name, _written(raw, json_value)))
        digits = str(raw)
        if not _WHOLE.fullmatch(digits):
            raise _Unfit("%s %s is not a whole number (%s)"
                         % (name, quoted(digits), _TEXT_COUNT))
        if len(digits.lstrip("-")) > 20:
            # int() refuses past 4,300 digits
            raise _Unfit("%s has %s digits, more than a 64-bit count holds"
                         % (name, group(len(digits.lstrip("-")))))
        value = int(digits)
        if value > MAX_COUNT:
            raise _Unfit("%s %s is more than a 64-bit count holds"
                         % (name, group(value)))
        if value < 0:
            raise _Unfit("%s %d is out of range" % (name, value))
        return value
    # a level is told in one set of words, whatever is wrong with it
    what = _IN_RANGE["level"] if kind == "level" else None
    if isinstance(raw, str) and not json_value:
        if not _LAB_FLOAT.fullmatch(raw):
            raise _Unfit("%s %s is not %s" % (
                name, _written(raw),
                what or "a number (%s)" % _TEXT_REAL))
        value = float(raw)
        finite = math.isfinite(value) or raw in _NOT_FINITE_WORDS
    elif _is_number(raw):
        try:
            value = float(raw)
        except OverflowError:  # a whole number past a double's range
            value = math.inf
        finite = math.isfinite(value)
    else:
        raise _Unfit("%s %s is not %s" % (name, _written(raw, json_value),
                                          what or "a number"))
    if not finite:
        raise _Unfit("%s %s is not %s" % (name, _written(raw),
                                          what or _IN_RANGE["real"]))
    if not {"real": True, "p": 0.0 <= value <= 1.0, "log2p": value >= 0.0,
            "level": 0.0 < value < 1.0}[kind]:
        raise _Unfit("%s %s is not %s" % (
            name, _written(raw) if what else repr(value), _IN_RANGE[kind]))
    return value


def _json_number(raw, kind, name, where):
    """lab_number of a JSON value, an error naming its place."""
    try:
        return lab_number(raw, kind, name, json_value=True)
    except _Unfit as e:
        raise InputError("%s: %s" % (where, e)) from None


def _lab_report(fields, line_number, text, json_value=False):
    """A report from one row of the lab's CSV or one object of its JSON
    (json_value: its numbers JSON numbers)."""
    values = {}
    for name in LAB_COLUMNS + LAB_MORE_COUNTS:
        if name in LAB_MORE_COUNTS and name not in fields:
            continue
        raw = fields.get(name)
        if name == "hash":
            if raw in (None, ""):
                raise BadReportLine(line_number, text, "no hash named")
            control = _control_character(str(raw))
            if control is not None:
                raise BadReportLine(line_number, text, "a control character "
                                    "(%r) in the hash's name" % control)
            values[name] = str(raw)
            continue
        try:
            value = lab_number(raw, "count", name, json_value)
        except _Unfit as e:
            raise BadReportLine(line_number, text, str(e)) from None
        if name == "bits" and not 1 <= value <= 62:
            raise BadReportLine(line_number, text,
                                "%s %d is out of range" % (name, value))
        values[name] = value
    m = table_size(values["bits"])
    report = Report(values["hash"], values["tours"], values["at_max"],
                    values["max"], values["free"], line_number, m)
    _check_slots(report, m, line_number, text)
    return report


# A p-value below the smallest double, as the lab writes it in its lines of
# text: the power of ten to a tenth.
_LAB_POWER_OF_TEN = re.compile(r"10\^-[0-9]{1,3}(,[0-9]{3})*\.[0-9]")

# A number as the lab writes a figure: whole or to ten digits, inf for a
# -log2 p of a p of 0 (and nan, were a figure ever undefined).
_LAB_FLOAT = re.compile(
    r"-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?|-?inf|-?nan")

# What a figure's four columns end in, after its name.
_FIGURE_PARTS = ("_measured", "_expected", "_p", "_log2p")


def _figure_columns(header, line_number):
    """(figure, the places of its four columns) for each figure of a lab
    CSV's header, whatever its name: one that has an F_measured column."""
    place = {name: i for i, name in enumerate(header)}
    out = []
    for name in header:
        if not name.endswith("_measured") or name == "_measured":
            continue
        figure = name[:-len("_measured")]
        missing = [figure + part for part in _FIGURE_PARTS
                   if figure + part not in place]
        if missing:
            raise InputError("line %d: the CSV header has %s but not %s"
                             % (line_number, name, ", ".join(missing)))
        out.append((figure, [place[figure + part] for part in _FIGURE_PARTS]))
    return out


def _lab_figure(name, measured, expected, p, log2p):
    """A LabFigure from its four values as the lab wrote them, each a field
    of text, a JSON value or None, checked by lab_number (or _Unfit): a
    measured or expected value of None is one that is not finite (NaN), a
    p of None a figure that does not apply yet, and a -log2 p of None
    beside a p that of a p of 0."""
    measured, expected = (
        math.nan if x is None else lab_number(x, "real", name + part)
        for x, part in ((measured, "_measured"), (expected, "_expected")))
    if p is None:
        return LabFigure(name, measured, expected, None, None, False)
    return LabFigure(name, measured, expected,
                     lab_number(p, "p", name + "_p"),
                     math.inf if log2p is None
                     else lab_number(log2p, "log2p", name + "_log2p"), True)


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
            out.append(_lab_figure(figure, *(c or None for c in cells)))
        except _Unfit as e:
            raise BadReportLine(line_number, text, str(e)) from None
    return out


# The lab's full-width section, comment lines after its reports in its CSV
# and report formats: a head line, the columns' names, one row per figure
# of each wide hash at each look, then any notes.
FULL_WIDTH_HEAD = "full width, exact, from a second reading of the tours:"
_FULL_WIDTH_COLUMNS = re.compile(
    r"\s*tours +hash +figure +measured +expected +p +-log2 p\s*$")
# the hash's name is whatever lies between the tours and the figure
_FULL_WIDTH_ROW = re.compile(
    r"\s*([0-9]{1,3}(?:,[0-9]{3})*) +(.+?) +([A-Za-z_]\w*) +(\S+) +(\S+)"
    r" +(\S+) +(\S+)\s*$")

# After the verdict lines: a seeded hash's verdict across its seeds, and
# each hash's speed under a head line of its own. The lab's earlier
# versions said "told apart under K" where it now says "flagged under K of
# N seeds".
_ACROSS_SEEDS = re.compile(
    r".+? across ([0-9]+) seeds: (in)?distinguishable from an ideal random "
    r"hash \((?:told apart under [0-9]+|flagged under [0-9]+ of \1 seeds); "
    r"most extreme: .+, p = \S+\)$")
SPEED_HEAD = ("speed in this run, nanoseconds a key: the middle block (10% "
              "to 90% of the blocks); resumed: from each key's first changed "
              "square on")
_SPEED = re.compile(r"speed .+? \S+ \(\S+ to \S+\)(, resumed)?$")
# The head line of the lab's earlier versions, whose outputs are read too.
_SPEED_HEADS = (SPEED_HEAD, "speed on these keys, nanoseconds a key (10% to "
                "90% of the blocks):")


def _full_width_row(comment):
    """(tours, hash, LabFigure) of one row of the full-width section, or
    None for a line that is not one (a note)."""
    row = _FULL_WIDTH_ROW.match(comment)
    if row is None:
        return None
    tours, name, figure = row.group(1, 2, 3)
    cells = list(row.group(4, 5, 6, 7))
    if _LAB_POWER_OF_TEN.fullmatch(cells[2]):
        cells[2] = "0"  # below the smallest double: -log2 p says how far
    try:
        return (lab_number(tours.replace(",", ""), "count", "tours"),
                name.strip(), _lab_figure(figure, *cells))
    except _Unfit:
        return None


def _add_full_width(run, tours, name, figure, width=None):
    """One figure of the full-width section, with the others of its hash
    and look."""
    last = run.full_width[-1] if run.full_width else None
    if last is None or (last.tours, last.hash) != (tours, name):
        last = FullWidthRow(tours, name, width, [])
        run.full_width.append(last)
    last.figures.append(figure)


class _LabTail:
    """The lab's comment lines after its reports, in its CSV and report
    formats: the full-width section, the deepest slots (not kept), then the
    verdict, its lines across seeds and the speeds."""

    def __init__(self, run):
        self.run = run
        self.section = None
        self.block = None  # the comments from the verdict's head on

    def take(self, comment, whole):
        """One comment, after its '# '; `whole` is False for a last line
        without its newline, which may be cut anywhere."""
        if _LAB_VERDICT_HEAD.match(comment):
            self.block = [comment]
            self.section = "verdict"
        elif self.section == "verdict":
            # A speed line without its newline may have lost its ", resumed".
            if whole or not _SPEED.match(comment) or comment.endswith(", resumed"):
                self.block.append(comment)
        elif comment == FULL_WIDTH_HEAD:
            self.section = "full width"
        elif self.section == "full width":
            if not comment.strip():
                self.section = None  # a section of its own follows
            elif whole and not _FULL_WIDTH_COLUMNS.match(comment):
                row = _full_width_row(comment)
                if row is None:
                    self.run.full_width_notes.append(comment)
                else:
                    _add_full_width(self.run, *row)

    def finish(self, labels):
        """The verdict for these hashes, and what follows it."""
        self.run.lab_verdict = _csv_verdict(self.block, labels)
        across, speeds = [], []
        for line in (self.block or [])[1:]:
            if line in _SPEED_HEADS or (speeds and _SPEED.match(line)):
                speeds.append(line)
            elif not speeds and _ACROSS_SEEDS.match(line):
                across.append(line)
        self.run.across_seeds = across
        # a head line without a speed under it was cut short
        self.run.speeds = speeds if len(speeds) > 1 else []


# The lab's verdict block at the end of its CSV, after the "# " of a
# comment: a head line, then one line per hash, its name padded to 20.  A run
# cut short says how in its head: "(interrupted)" by a signal, or "(stopped: "
# and the failure in the lab's own words, which may hold parentheses.
_LAB_VERDICT_HEAD = re.compile(
    r"verdict after [0-9,]+ tours( \((interrupted|stopped: .+)\))?, at "
    r"level \S+ over every look and figure:$")
_LAB_VERDICT_TAIL = re.compile(
    r" +(distinguishable from an ideal random hash: .+, (corrected )?p = \S+ "
    r"\(-log2 p = \S+\) at [0-9,]+ tours(, flagged from [0-9,]+ tours)?"
    r"(; raw p = \S+: .+ against \S+ expected)?"
    r"|indistinguishable from an ideal random hash \(most extreme: .+, "
    r"p = \S+\)"
    r"|indistinguishable from an ideal random hash \(most extreme: .+ at "
    r"[0-9,]+ tours, raw p = \S+: .+ against \S+ expected; corrected p = "
    r"\S+\)"
    r"|indistinguishable from an ideal random hash \(most extreme: none\))$")


def _csv_verdict(block, labels):
    """The lab's verdict lines if the block holds a whole one for every
    hash (a line cut short matches neither form), else None."""
    if not block:
        return None
    chosen = []
    for label in labels:
        found = [line for line in block[1:] if line.startswith(label)
                 and _LAB_VERDICT_TAIL.match(line, len(label))]
        if not found:
            return None
        chosen.append(found[0])
    return block[:1] + chosen


def _read_lab_csv(lines, emit, run, bits=None):
    run.lab = True
    header = None
    last = {}
    tail = _LabTail(run)
    for line_number, line in lines:
        text = line.rstrip("\r\n")
        if text.startswith("#"):
            comment = text[2:] if text.startswith("# ") else text[1:]
            if header is None:
                _lab_comment(comment, run, line_number, text)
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
        report = _lab_report(dict(zip(header, row)), line_number, text)
        report.figures = tuple(_csv_figures(row, columns, line_number, text))
        _bits_agree(report.m.bit_length() - 1, bits, line_number, text,
                    "bits")
        _check_order(report, last, line_number, text)
        emit(report)
    tail.finish(list(last))


def _check_order(report, last, line_number, text):
    before = last.get(report.label)
    if before is not None and report.tours <= before:
        raise BadReportLine(line_number, text,
                            "two runs in one input: %s goes from %s back to "
                            "%s tours" % (report.label, group(before),
                                          group(report.tours)))
    last[report.label] = report.tours


class _Cut(Exception):
    """The text stops before the JSON value is whole."""


# The lab's JSON nests four deep; far deeper is no lab output, and would
# only exhaust the decoder's stack.
JSON_DEPTH = 64

_JSON_NUMBER = re.compile(
    r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
# the beginning of a number, cut off anywhere
_JSON_NUMBER_START = re.compile(
    r"-|-?(0|[1-9][0-9]*)(\.[0-9]*)?"
    r"|-?(0|[1-9][0-9]*)(\.[0-9]+)?[eE][+-]?[0-9]*")
_JSON_STRING = re.compile(
    r'"(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"')


def _json_value_prefix(text, pos):
    """Is text[pos:] the beginning of one JSON value, cut off by the end of
    the text?  Raises InputError for a value nested deeper than JSON_DEPTH.
    A small scanner of JSON's grammar, without recursion."""
    end = len(text)
    stack = []          # "{" or "[" of each open container
    expect = "value"    # value, key, colon, comma_or_close, value_or_close,
    #                     key_or_close
    i = pos
    while True:
        while i < end and text[i] in " \t\r\n":
            i += 1
        if i == end:
            return True
        ch = text[i]
        if expect in ("value", "value_or_close"):
            if expect == "value_or_close" and ch == "]":
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            elif ch in "{[":
                stack.append(ch)
                if len(stack) > JSON_DEPTH:
                    raise InputError("not valid lab JSON: nested more than "
                                     "%d deep" % JSON_DEPTH)
                i += 1
                expect = "key_or_close" if ch == "{" else "value_or_close"
            else:
                token = _json_scalar_end(text, i)
                if token is None:
                    return False
                if token == end:
                    return True
                i = token
                expect = "comma_or_close" if stack else "done"
        elif expect in ("key", "key_or_close"):
            if expect == "key_or_close" and ch == "}":
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            elif ch == '"':
                token = _json_scalar_end(text, i)
                if token is None:
                    return False
                if token == end:
                    return True
                i = token
                expect = "colon"
            else:
                return False
        elif expect == "colon":
            if ch != ":":
                return False
            i += 1
            expect = "value"
        elif expect == "comma_or_close":
            top = stack[-1]
            if ch == ",":
                i += 1
                expect = "key" if top == "{" else "value"
            elif ch == ("}" if top == "{" else "]"):
                stack.pop()
                i += 1
                expect = "comma_or_close" if stack else "done"
            else:
                return False
        else:  # a whole value, and more after it
            return False


def _json_scalar_end(text, i):
    """Where the string, number or literal at i ends; len(text) if the text
    stops inside it (so it may be cut), None if it cannot be one."""
    end = len(text)
    ch = text[i]
    if ch == '"':
        whole = _JSON_STRING.match(text, i)
        if whole:
            return whole.end()
        # cut inside the string: no closing quote, nothing malformed
        j = i + 1
        while j < end:
            c = text[j]
            if c == '"' or c < " ":
                return None
            j += 2 if c == "\\" else 1
        return end
    for literal in ("true", "false", "null"):
        if text.startswith(literal, i):
            return i + len(literal)
        if literal.startswith(text[i:]):
            return end
    if _JSON_NUMBER_START.fullmatch(text, i):
        return end  # "-", "1", "1.", "2e+" at the very end may go on
    number = _JSON_NUMBER.match(text, i)
    if number and number.end() > i:
        return number.end()
    return None


def _json_prefix(text):
    """The members of the JSON object in `text`, which may stop anywhere.

    The lab flushes its JSON after every report, so a run killed, or an
    output cut off, leaves the beginning of a document.  Every whole member
    is kept, and of a list the whole elements.  Returns (members, cut):
    cut is None for a whole document, else (member, whole elements, inside
    one) where the text stops.  Raises InputError for text that is not
    JSON, short of being cut off.
    """
    decoder = json.JSONDecoder()
    space = re.compile(r"\s*")

    def skip(pos):
        return space.match(text, pos).end()

    def expect(pos, chars):
        pos = skip(pos)
        if pos == len(text):
            raise _Cut()
        if text[pos] not in chars:
            raise InputError("not valid JSON: expected %s at char %d"
                             % (" or ".join(repr(c) for c in chars), pos))
        return text[pos], pos + 1

    def value(pos):
        try:
            return decoder.raw_decode(text, pos)
        except RecursionError:
            raise InputError("not valid lab JSON: nested more than %d deep"
                             % JSON_DEPTH) from None
        except ValueError as e:
            # A value the end of the text cuts off is a whole JSON text's
            # beginning; anything else is broken.
            if _json_value_prefix(text, pos):
                raise _Cut() from None
            raise InputError("not valid JSON: %s" % e) from None

    members = {}
    where = None
    try:
        _, pos = expect(0, "{")
        pos = skip(pos)
        closed = text.startswith("}", pos)
        pos += closed
        while not closed:
            where = (None, 0, False)
            key, pos = value(skip(pos))
            if not isinstance(key, str):
                raise InputError("not valid JSON: a member name that is not "
                                 "a string")
            _, pos = expect(pos, ":")
            pos = skip(pos)
            if text.startswith("[", pos):
                items = members[key] = []
                pos = skip(pos + 1)
                done = text.startswith("]", pos)
                pos += done
                while not done:
                    where = (key, len(items), skip(pos) < len(text))
                    item, pos = value(skip(pos))
                    items.append(item)
                    where = (key, len(items), False)
                    mark, pos = expect(pos, ",]")
                    done = mark == "]"
            else:
                where = (key, 0, skip(pos) < len(text))
                members[key], pos = value(pos)
            where = (None, 0, False)
            mark, pos = expect(pos, ",}")
            closed = mark == "}"
    except _Cut:
        return members, where
    if text[pos:].strip():
        raise InputError("not valid JSON: text after the document at char %d"
                         % skip(pos))
    return members, None


def _lab_number(v):
    """A number as the lab prints it: whole values whole, the rest with
    ten significant digits; null (not finite) as inf."""
    if v is None:
        return "inf"
    if v == math.floor(v) and abs(v) < 1e15:
        return "%.0f" % v
    return "%.10g" % v


_SMALLEST_DOUBLE = sys.float_info.min


def _lab_p(p, log2p):
    """A p-value as the lab prints it: below the smallest double, where its
    JSON has 0, as the power of ten its -log2 p gives, to a tenth."""
    if p is None or p >= _SMALLEST_DOUBLE or log2p is None:
        return _lab_number(p)
    whole, tenth = ("%.1f" % (log2p * math.log10(2.0))).split(".")
    return "10^-%s.%s" % (group(int(whole)), tenth)


def _is_number(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def _is_whole(x):
    """A JSON whole number; lab_number says whether it is in range."""
    return isinstance(x, int) and not isinstance(x, bool)


def _json_name_width(document):
    """The width the lab pads hash names to in its other formats: its
    longest name, 20 at least."""
    names = []
    provenance = document.get("provenance")
    if isinstance(provenance, dict) and isinstance(
            provenance.get("hashes"), list):
        names = [h.get("name") for h in provenance["hashes"]
                 if isinstance(h, dict)]
    if not names:
        names = [r.get("hash") for r in document.get("reports") or []
                 if isinstance(r, dict)]
    return max([20] + [len(n) for n in names if isinstance(n, str)])


def _json_list(document, key):
    """A list member of the document, empty where it is not there (an
    older lab, or a document cut short before it)."""
    value = document.get(key)
    if value is None:
        return []
    if not isinstance(value, list):
        raise InputError("the JSON's \"%s\" is not a list" % key)
    return value


def _json_figure(item, where, full_width=False):
    """One of the lab's figures in its JSON: a report's (with whether it
    applies yet) or a full-width one (which always does).  A -log2 p of
    null is that of a p of 0."""
    try:
        name, measured, expected = (item["figure"], item["measured"],
                                    item["expected"])
        p, log2p = item["p"], item["log2p"]
        applicable = True if full_width else item["applicable"]
        fits = (isinstance(name, str) and name != ""
                and isinstance(applicable, bool)
                and all(x is None or _is_number(x)
                        for x in (measured, expected, p, log2p))
                and (p is not None or not applicable))
    except (KeyError, TypeError):
        fits = False
    if not fits:
        raise InputError("%s is not a figure of leaptrail-lab's" % where)
    if not applicable:
        p = log2p = None
    try:
        return _lab_figure(name, measured, expected, p, log2p)
    except _Unfit as e:
        raise InputError("%s: %s" % (where, e)) from None


def _json_figures(items, where, full_width=False):
    if items is None:
        return []
    if not isinstance(items, list):
        raise InputError("%s.figures is not a list" % where)
    return [_json_figure(item, "%s.figures[%d]" % (where, j), full_width)
            for j, item in enumerate(items)]


def _json_full_width(document, run):
    """The JSON's "full_width" rows and "full_width_notes", as far as they
    are whole."""
    for i, row in enumerate(_json_list(document, "full_width")):
        where = "full_width[%d]" % i
        try:
            tours, name, width = row["tours"], row["hash"], row.get("width")
            fits = (_is_whole(tours) and isinstance(name, str)
                    and _control_character(name) is None
                    and (width is None or _is_whole(width)))
        except (KeyError, TypeError, AttributeError):
            fits = False
        if not fits:
            raise InputError("%s is not a full-width row of leaptrail-lab's"
                             % where)
        for key, value in (("tours", tours), ("width", width)):
            if value is not None:
                _json_number(value, "count", key, where)
        run.full_width.append(FullWidthRow(
            tours, name, width,
            _json_figures(row.get("figures"), where, full_width=True)))
    notes = _json_list(document, "full_width_notes")
    if not all(isinstance(n, str) for n in notes):
        raise InputError("full_width_notes holds more than lines of text")
    run.full_width_notes = notes


def _json_across_seeds(document, width):
    """The JSON's "across_seeds" in the words of the lab's other formats."""
    lines = []
    for i, v in enumerate(_json_list(document, "across_seeds")):
        where = "across_seeds[%d]" % i
        try:
            fits = (isinstance(v["hash"], str) and _is_whole(v["seeds"])
                    and _is_whole(v["flagged"])
                    and isinstance(v["distinguishable"], bool)
                    and isinstance(v["most_extreme"], str)
                    and all(v[k] is None or _is_number(v[k])
                            for k in ("p", "log2p")))
        except (KeyError, TypeError):
            fits = False
        if not fits:
            raise InputError("%s is not a verdict across seeds of "
                             "leaptrail-lab's" % where)
        for key in ("seeds", "flagged"):
            _json_number(v[key], "count", key, where)
        lines.append("%s across %d seeds: %sdistinguishable from an ideal "
                     "random hash (flagged under %d of %d seeds; most "
                     "extreme: %s, p = %s)" % (
                         v["hash"].ljust(width), v["seeds"],
                         "" if v["distinguishable"] else "in", v["flagged"],
                         v["seeds"], v["most_extreme"],
                         _json_p(v["p"], v["log2p"], where)))
    return lines


def _json_p(p, log2p, where):
    """A verdict's p-value, checked, as the lab prints it: p a probability,
    -log2 p one's (null for a p of 0)."""
    p = _json_number(p, "p", "p", where)
    if log2p is not None:
        log2p = _json_number(log2p, "log2p", "log2p", where)
    return _lab_p(p, log2p)


def _speed(x):
    """A speed as the lab's other formats print it, to three digits; null
    where it had none (no block timed)."""
    return "nan" if x is None else "%.3g" % x


def _json_speeds(document, width):
    """The JSON's "speeds" in the words of the lab's other formats."""
    lines = []
    for i, v in enumerate(_json_list(document, "speeds")):
        keys = ("ns_per_key", "ns_per_key_p10", "ns_per_key_p90")
        try:
            fits = (isinstance(v["hash"], str)
                    and all(v[k] is None or _is_number(v[k]) for k in keys))
        except (KeyError, TypeError):
            fits = False
        if not fits:
            raise InputError("speeds[%d] is not a speed of leaptrail-lab's"
                             % i)
        for k in keys:
            if v[k] is not None:
                _json_number(v[k], "real", k, "speeds[%d]" % i)
        lines.append("speed %s %s (%s to %s)%s" % (
            v["hash"].ljust(width), *(_speed(v[k]) for k in keys),
            ", resumed" if v.get("resumed") is True else ""))
    return [SPEED_HEAD] + lines if lines else []


def _json_speeds_alone(alone):
    """The provenance's "speeds_alone" (a later lab's: each hash timed on
    one pinned thread before the run), checked and not yet shown: its
    counts counts, its speeds finite or null where none was timed."""
    if alone is None:
        return
    where = "provenance.speeds_alone"
    counts = ("keys", "rounds")
    speeds = ("ns_per_key", "ns_per_key_low", "ns_per_key_high")
    if not (isinstance(alone, dict)
            and all(k in alone for k in counts + ("from", "processor"))
            and isinstance(alone.get("from"), str)
            and isinstance(alone.get("hashes"), list)):
        raise InputError("%s is not a timing of leaptrail-lab's" % where)
    for k in counts + ("processor",):
        if k in counts or alone[k] is not None:
            _json_number(alone[k], "count", k, where)
    for i, h in enumerate(alone["hashes"]):
        at = "%s.hashes[%d]" % (where, i)
        if not (isinstance(h, dict) and isinstance(h.get("hash"), str)
                and all(k in h for k in counts + speeds)):
            raise InputError("%s is not a speed of leaptrail-lab's" % at)
        for k in counts:
            _json_number(h[k], "count", k, at)
        for k in speeds:
            if h[k] is not None:
                _json_number(h[k], "real", k, at)


def _json_verdict_line(v, where, width=20):
    """One of the "verdicts" as the lab's other formats write it."""
    try:
        name, figure = v["hash"], v["figure"]
        p, log2p, at = v["p"], v["log2p"], v["at_tours"]
        fits = (isinstance(name, str) and isinstance(figure, str)
                and isinstance(v["distinguishable"], bool)
                and isinstance(at, int) and not isinstance(at, bool)
                and all(x is None or (isinstance(x, (int, float))
                                      and not isinstance(x, bool))
                        for x in (p, log2p)))
    except (KeyError, TypeError):
        fits = False
    if not fits:
        raise InputError("%s is not a verdict of leaptrail-lab's" % where)
    first = v.get("first_flag_tours")
    if first is not None and not _is_whole(first):
        raise InputError("%s is not a verdict of leaptrail-lab's" % where)
    for key, value in (("at_tours", at), ("first_flag_tours", first)):
        if value is not None:
            _json_number(value, "count", key, where)
    shown_p = _json_p(p, log2p, where)
    raw = _json_raw(v, where)
    if raw is None:
        # the lab's earlier words, without the figure's own p-value
        if v["distinguishable"]:
            # the first look that flags it, where the lab says
            return ("%s distinguishable from an ideal random hash: %s, p = %s "
                    "(-log2 p = %s) at %s tours%s"
                    % (name.ljust(width), figure, shown_p,
                       _lab_number(log2p), group(at),
                       "" if first is None
                       else ", flagged from %s tours" % group(first)))
        return ("%s indistinguishable from an ideal random hash (most "
                "extreme: %s, p = %s)" % (name.ljust(width), figure or "none",
                                          shown_p))
    if v["distinguishable"]:
        return ("%s distinguishable from an ideal random hash: %s, corrected "
                "p = %s (-log2 p = %s) at %s tours%s; %s"
                % (name.ljust(width), figure, shown_p, _lab_number(log2p),
                   group(at), "" if first is None
                   else ", flagged from %s tours" % group(first), raw))
    if not figure:
        return ("%s indistinguishable from an ideal random hash (most "
                "extreme: none)" % name.ljust(width))
    return ("%s indistinguishable from an ideal random hash (most extreme: "
            "%s at %s tours, %s; corrected p = %s)"
            % (name.ljust(width), figure, group(at), raw, shown_p))


def _short_number(v):
    """A value beside another in the lab's words: whole where it is, else
    six digits."""
    if v == math.floor(v) and abs(v) < 1e15:
        return "%.0f" % v
    return "%.6g" % v


def _json_raw(v, where):
    """What a verdict says of its figure before the correction, in the lab's
    words ("raw p = P: EFFECT, M against E expected"); None for a verdict of
    the lab's earlier versions, which do not say it."""
    keys = ("raw_p", "raw_log2p", "measured", "expected", "effect")
    if not all(k in v for k in keys):
        return None
    raw_p = _json_number(v["raw_p"], "p", "raw_p", where)
    raw_log2p = (None if v["raw_log2p"] is None
                 else _json_number(v["raw_log2p"], "log2p", "raw_log2p", where))
    measured = _json_number(v["measured"], "real", "measured", where)
    expected = _json_number(v["expected"], "real", "expected", where)
    effect = v["effect"]
    if v.get("figure") and not isinstance(effect, str):
        raise InputError("%s is not a verdict of leaptrail-lab's" % where)
    if raw_p < _SMALLEST_DOUBLE and raw_log2p is not None:
        shown = _lab_p(raw_p, raw_log2p)
    else:
        shown = "%.3g" % raw_p
    return "raw p = %s: %s, %s against %s expected" % (
        shown, effect, _short_number(measured), _short_number(expected))


def _json_verdict(document, labels, width=20):
    """The lab's verdict lines if the document holds a whole verdict for
    every hash, else None; the head line from "end" and the provenance."""
    verdicts = document.get("verdicts")
    if not isinstance(verdicts, list):
        return None
    lines = [_json_verdict_line(v, "verdicts[%d]" % i, width)
             for i, v in enumerate(verdicts)]
    if not set(labels) <= {v["hash"] for v in verdicts}:
        return None
    head = "verdict"
    end = document.get("end")
    if isinstance(end, dict) and end.get("tours") is not None:
        tours = _json_number(end["tours"], "count", "tours", "end")
        # in the words of the lab's text formats: a failure says why the run
        # stopped, a signal alone that it was interrupted
        failure = end.get("failure")
        how = (" (stopped: %s)" % failure
               if isinstance(failure, str) and failure
               else " (interrupted)" if end.get("interrupted") is True
               else "")
        head += " after %s tours%s," % (group(tours), how)
    provenance = document.get("provenance")
    level = provenance.get("level") if isinstance(provenance, dict) else None
    if isinstance(level, (int, float)) and not isinstance(level, bool):
        head += " at level %s" % _lab_number(level)
    return [head + " over every look and figure:"] + lines


def _read_lab_json(lines, emit, run, bits=None):
    run.lab = True
    document, cut = _json_prefix("".join(line for _, line in lines))
    run.lab_cut = cut is not None
    provenance = document.get("provenance")
    if isinstance(provenance, dict):
        for key in ("square", "tours", "bits", "every", "level", "command"):
            value = provenance.get(key)
            if value is None:
                continue
            if key in ("tours", "bits", "every"):
                run.settings[key] = _json_number(value, "count", key,
                                                 "provenance")
                # as a # line's bits are
                if key == "bits" and not 1 <= value <= 62:
                    raise InputError("provenance: bits %d is out of range"
                                     % value)
            elif key == "level":
                _json_number(value, "level", key, "provenance")
                run.settings[key] = str(value)
            elif isinstance(value, (str, int, float)):
                run.settings[key] = str(value)
        _json_speeds_alone(provenance.get("speeds_alone"))
    reports = document.get("reports")
    if not isinstance(reports, list):
        raise InputError("the JSON stops before its \"reports\" list"
                         if cut is not None and "reports" not in document
                         else "the JSON has no \"reports\" list")
    last = {}
    for i, fields in enumerate(reports):
        where = "reports[%d]" % i
        if not isinstance(fields, dict):
            raise InputError("%s is not an object" % where)
        try:
            report = _lab_report(fields, i + 1, where, json_value=True)
            _bits_agree(report.m.bit_length() - 1, bits, i + 1, where,
                        "bits")
            _check_order(report, last, i + 1, where)
        except BadReportLine as e:
            raise InputError("%s: %s" % (where, e.reason)) from None
        report.figures = tuple(_json_figures(fields.get("figures"), where))
        emit(report)
    if cut is not None and cut[0] == "reports" and cut[2]:
        raise InputError("reports[%d]: truncated report" % cut[1])
    width = _json_name_width(document)
    _json_full_width(document, run)
    run.lab_verdict = _json_verdict(document, list(last), width)
    run.across_seeds = _json_across_seeds(document, width)
    run.speeds = _json_speeds(document, width)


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
            _read_lab_json(lines(), emit, run, bits)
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
                _read_lab_report(again, emit, run, bits)
            else:
                _read_lab_csv(again, emit, run, bits)
        elif _looks_like_lab_header(head):
            _read_lab_csv(lines(), emit, run, bits)
        else:
            _read_leaptrail(lines(), emit, run, bits)
    if not reports:
        raise InputError("no report line in %d line%s of input"
                         % (line_count, "" if line_count == 1 else "s"))
    return reports, reports[-1].m


def _looks_like_lab_header(line):
    names = {c.strip() for c in line.split(",")}
    return "tours" in names and "hash" in names

# ---------------------------------------------------------------------------
# Figures per report and their output.
# ---------------------------------------------------------------------------

def group(n):
    """Whole number with comma groups, as Leaptrail prints its figures."""
    return "{:,}".format(int(n))


class Figures:
    """A report together with the ideal hash's figures for the same n."""

    def __init__(self, report, m=None):
        m = m if m is not None else report.m
        n, c = report.tours, report.max_count
        self.report = report
        self.m = m
        self.law = free_law(n, m)
        self.ideal_free = self.law.mean
        self.free_sd = self.law.sd
        self.free_dev = float(self.law.deviate(report.free))
        self.free_p = float(self.law.p_two_sided(report.free))
        # the same p in log space, which keeps the far tails (the plot)
        self.log_free_p = self.law.log_p_two_sided(report.free)
        self.ideal_slots_at_max = expected_slots_with(n, c, m)
        self.log_p_max_at_least = log_prob_max_at_least(n, c, m)
        self.p_max_at_least = math.exp(self.log_p_max_at_least)
        if self.log_p_max_at_least < _LOG_UNION_EXACT:
            self.p_max_below = -math.expm1(self.log_p_max_at_least)
        else:
            self.p_max_below = math.exp(log_prob_max_below(n, c, m))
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


# ---------------------------------------------------------------------------
# Summary and verdict over every look of a hash.
# ---------------------------------------------------------------------------

DEFAULT_LEVEL = 0.01
DEFAULT_RUNS = 10_000
DEFAULT_SEED = 1


class FigureSummary:
    """The worst look of one figure and how rare it is over all looks."""

    def __init__(self, name, worst, p_look, p_all, p_error=0.0,
                 bounded=False):
        self.name = name
        self.bounded = bounded  # p_all is an upper bound (sum over looks)
        self.worst = worst      # the Figures of the worst look
        self.p_look = p_look    # its p-value at that look alone
        self.p_all = p_all      # the chance of so bad a worst look
        self.p_error = p_error  # standard error of p_all (simulation)


class HashSummary:
    def __init__(self, label, rows, free, deepest, level):
        self.label = label
        self.rows = rows
        self.free = free
        self.deepest = deepest
        self.level = level
        decider = min((free, deepest), key=lambda s: s.p_all)
        # Two figures are judged: Bonferroni over them.
        self.p = min(1.0, 2.0 * decider.p_all)
        self.figure = decider.name
        self.bounded = decider.bounded
        self.distinguishable = self.p <= level


class _FreeNulls:
    """Simulated worst free-slot looks, shared by hashes with the same looks."""

    def __init__(self, runs, seed):
        self.runs = runs
        self.seed = seed
        self.cache = {}

    def get(self, rows):
        m = rows[0].m
        tours = tuple(f.report.tours for f in rows)
        key = (tours, m)
        if key not in self.cache:
            self.cache[key] = looks.simulate_free_worst(
                tours, m, [f.law for f in rows], self.runs, self.seed)
        return self.cache[key]


def summarize_hash(label, rows, level, nulls):
    """Judge one hash over all its looks (rows of Figures, one table size)."""
    m = rows[0].m
    tours = [f.report.tours for f in rows]
    worst_free = min(range(len(rows)), key=lambda i: rows[i].free_p)
    p_free, error = looks.corrected_p(rows[worst_free].free_p,
                                      nulls.get(rows))
    free = FigureSummary("free slots", rows[worst_free],
                         rows[worst_free].free_p, p_free, error)

    @functools.lru_cache(maxsize=None)
    def log_p_at_least(i, c):
        if c == rows[i].report.max_count:
            return rows[i].log_p_max_at_least
        return log_prob_max_at_least(tours[i], c, m)

    p_max, worst_max, p_look, bounded = looks.corrected_max_p(
        tours, m, log_p_at_least, [f.report.max_count for f in rows])
    deepest = FigureSummary("deepest count", rows[worst_max], p_look, p_max,
                            bounded=bounded)
    return HashSummary(label, rows, free, deepest, level)


def summarize(all_figures, level=DEFAULT_LEVEL, runs=DEFAULT_RUNS,
              seed=DEFAULT_SEED):
    """One HashSummary per hash (and table size) of a run, in input order."""
    groups = {}
    for f in all_figures:
        groups.setdefault((f.report.label, f.m), []).append(f)
    nulls = _FreeNulls(runs, seed)
    labels = [label for label, _ in groups]
    out = []
    for (label, m), rows in groups.items():
        if labels.count(label) > 1:
            label = "%s (%d bits)" % (label, m.bit_length() - 1)
        out.append(summarize_hash(label, rows, level, nulls))
    return out


def format_p(p):
    if p >= 0.001:
        return "%.3f" % p
    return "%.2e" % p


def format_level(level):
    return "%g%%" % (level * 100)


def summary_lines(summaries, runs=DEFAULT_RUNS, seed=DEFAULT_SEED):
    lines = []
    for s in summaries:
        first, last = s.rows[0].report.tours, s.rows[-1].report.tours
        lines.append("Summary of %s: %s look%s, %s to %s tours"
                     % (s.label, group(len(s.rows)),
                        "" if len(s.rows) == 1 else "s", group(first),
                        group(last)))
        f = s.free
        lines.append("  free slots     worst at %s tours: %s sd, p = %s at "
                     "that look; over all looks p = %s (+/- %.3f)"
                     % (group(f.worst.report.tours),
                        format_deviation(f.worst.free_dev), format_p(f.p_look),
                        format_p(f.p_all), f.p_error))
        d = s.deepest
        lines.append("  deepest count  worst at %s tours: %d in one slot, "
                     "P(max>=c) = %s at that look; over all looks p %s %s%s"
                     % (group(d.worst.report.tours), d.worst.report.max_count,
                        format_p(d.p_look), "<=" if d.bounded else "=",
                        format_p(d.p_all),
                        " (the sum over looks)" if d.bounded else ""))
        if s.distinguishable:
            verdict = ("distinguishable from an ideal random hash at the "
                       "%s level by its %s (p %s %s)"
                       % (format_level(s.level), s.figure,
                          "<=" if s.bounded else "=", format_p(s.p)))
        else:
            verdict = ("indistinguishable from an ideal random hash at the "
                       "%s level (p %s %s)" % (format_level(s.level),
                                               "<=" if s.bounded else "=",
                                               format_p(s.p)))
        lines.append("  verdict        " + verdict)
    if summaries:
        lines.append("Over all looks: free slots from %s simulated ideal "
                     "hashes at the same looks (seed %d), deepest count from "
                     "the joint law of the slot counts; a hash's p is the "
                     "smaller of the two, doubled." % (group(runs), seed))
    return lines


LAB_VERDICT_SOURCE = "verdict: leaptrail-lab's own, as written in its output"


def lab_verdict_lines(run, stopped):
    """A lab run keeps the verdict the lab gave it: a second one, by another
    method, could contradict it.  Without its verdict lines there is none."""
    if run.lab_verdict is not None:
        return [LAB_VERDICT_SOURCE] + run.lab_verdict
    if stopped:
        return ["verdict: missing: reading stopped before leaptrail-lab's "
                "verdict lines"]
    return ["verdict: missing: the input ends before leaptrail-lab's verdict "
            "lines (the run or its output was cut short)"]


LAB_CUT_SHORT = ("end: missing: the input ends before the end of "
                 "leaptrail-lab's output (the run or its output was cut "
                 "short)")


def lab_cut_lines(run):
    """After a verdict read whole from a JSON document that stops short of
    its end, the line that says so: the verdict is the lab's, the document
    is not whole.  (Cut before its verdict, the verdict's line says it.)"""
    return [LAB_CUT_SHORT] if run.lab_cut and run.lab_verdict else []


# ---------------------------------------------------------------------------
# Plot.
# ---------------------------------------------------------------------------

# Past this many looks per line, markers only hide the line.
MARKERS_UP_TO = 60


def check_plot_path(path):
    """Refuse a plot path early, before a long run has been read."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in PLOT_FORMATS:
        return "plot file must end in .png, .pdf or .svg: %r" % path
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


def tours_label(x, _=None):
    """Tick label for a number of tours: 2.5 billion, 300 million, 20,000."""
    if x < 0:
        return ""
    for size, word in ((1e9, "billion"), (1e6, "million")):
        if x >= size:
            return "%s %s" % (("%.3f" % (x / size)).rstrip("0").rstrip("."),
                              word)
    return group(x)


_LN2 = math.log(2.0)


def minus_log2(log_p):
    """-log2 p from the natural log of p, 0 for p = 1."""
    return 0.0 if log_p >= 0.0 else -log_p / _LN2


def _finite_or_cap(values):
    """An impossible figure (p = 0 exactly) has no -log2 p: it is drawn at
    twice the largest finite one shown (1,024 at least), the top of its
    panel."""
    finite = [abs(v) for v in values if math.isfinite(v)]
    cap = max([1024.0] + [2.0 * v for v in finite])
    return [v if math.isfinite(v) else math.copysign(cap, v) for v in values]


def _levels(runs, level):
    """The levels to mark: a lab run's own (from its provenance), else the
    --level of the command."""
    out = set()
    for run, _ in runs:
        lab_level = run.settings.get("level")
        try:
            out.add(float(lab_level) if lab_level is not None else level)
        except ValueError:
            out.add(level)
    return sorted(out)


def figure_bits(f):
    """What the plot draws for one row: the free slots' -log2 p, signed
    as their deviation (+ more free slots than the ideal's), and the
    deepest count's -log2 P(max >= c)."""
    return (math.copysign(minus_log2(f.log_free_p),
                          f.report.free - f.ideal_free),
            minus_log2(f.log_p_max_at_least))


def draw_plot(plt, runs, path, level=DEFAULT_LEVEL):
    """Draw the figure of build_figure and write it to `path`."""
    fig = build_figure(plt, runs, level)
    try:
        fig.savefig(path, dpi=PLOT_DPI)
    finally:
        plt.close(fig)


# The lab's figures in the order its manual gives them, then the two this
# command works out for report lines without them: each keeps its colour
# from one plot to the next.
LAB_FIGURE_ORDER = ("max_low", "free_low", "max_high", "free_high",
                    "collisions", "neighbours", "chi2_low", "chi2_high",
                    "collisions_high32", "neighbours_high32",
                    "collisions_full", "neighbours_full", "window8",
                    "window8_xors")
OWN_FREE, OWN_DEEPEST = "free slots", "deepest count, P(max >= c)"
_MARKERS = "os^vDPX*<>phd"
# A panel per hash: its size, and the grid's columns at most.
PANEL_WIDTH_IN, PANEL_HEIGHT_IN = 3.4, 2.5


def lab_panels(runs):
    """(title, {figure: (tours, -log2 p)}) for each hash of each run: the
    lab's figures where its reports carry them, else this command's own
    two of its report lines, and the full-width figures at their looks.
    A figure that does not apply at a look is NaN there."""
    panels = []
    for run, rows in runs:
        lab = run.lab_looks()
        by_hash = {}
        for f in rows:
            by_hash.setdefault(f.report.label, []).append(f)
        for label in list(by_hash) + [h for h in lab if h not in by_hash]:
            series = {}

            def add(name, tours, bits):
                xs, ys = series.setdefault(name, ([], []))
                xs.append(tours)
                ys.append(bits)

            own = by_hash.get(label, [])
            if not any(f.report.figures for f in own):
                for f in own:
                    add(OWN_FREE, f.report.tours, minus_log2(f.log_free_p))
                    add(OWN_DEEPEST, f.report.tours,
                        minus_log2(f.log_p_max_at_least))
            for tours, figures in lab.get(label, {}).items():
                for name, figure in figures.items():
                    add(name, tours, figure.bits())
            title = label if len(runs) == 1 else "%s: %s" % (run.name, label)
            panels.append((title, series))
    return panels


def _figure_styles(names):
    """A colour and marker for each figure, by its place among every
    figure the lab knows: the first ten in tab20's dark shades, the next
    in its light ones; past twenty the line is dotted."""
    import matplotlib
    colours = matplotlib.colormaps["tab20"]
    known = list(LAB_FIGURE_ORDER) + [OWN_FREE, OWN_DEEPEST]
    known += sorted(n for n in names if n not in known)
    styles = {}
    for name in names:
        i = known.index(name)
        shade = 2 * (i % 10) + (i // 10) % 2
        styles[name] = {"color": colours(shade),
                        "marker": _MARKERS[i % len(_MARKERS)],
                        "linestyle": "-" if i < 20 else ":"}
    return styles


def _tours_locator(LogLocator, decades):
    """Ticks of a log tours axis that a small panel can label: within a
    decade 1, 2, 3 and 5 of it, over two 1 and 3, else the powers of ten,
    five at most."""
    if decades < 1.0:
        return LogLocator(base=10, subs=(1.0, 2.0, 3.0, 5.0))
    if decades < 2.0:
        return LogLocator(base=10, subs=(1.0, 3.0))
    return LogLocator(base=10, subs=(1.0,), numticks=5)


def _bits_label(v, _=None):
    """Tick label of -log2 p: plain up to 10,000, a power of ten beyond."""
    if v >= 1e5:
        power = round(math.log10(v))
        if math.isclose(v, 10.0 ** power):
            return "$10^{%d}$" % power
    return "%g" % v


def _capped(values, cap):
    """A p of 0 (an infinite -log2 p) drawn at the top; a gap stays one."""
    return [cap if v == math.inf else v for v in values]


def build_lab_figure(plt, runs, level=DEFAULT_LEVEL):
    """-log2 p of every figure of every hash against tours: a small panel
    per hash (twenty stay legible on one page), a line per figure in the
    same colour in every panel and one legend for all, tours on a log
    scale and -log2 p linear up to 1 and logarithmic beyond, shared by
    the panels so that they compare; the level of one look marked."""
    from matplotlib.ticker import (FuncFormatter, LogLocator, NullFormatter,
                                   SymmetricalLogLocator)

    plt.rcParams["svg.fonttype"] = "none"  # text stays text in SVG
    panels = lab_panels(runs)
    names = []
    for _, series in panels:
        names += [n for n in series if n not in names]
    styles = _figure_styles(names)
    finite = [y for _, series in panels for _, ys in series.values()
              for y in ys if math.isfinite(y)]
    cap = max([1024.0] + [2.0 * y for y in finite])
    tours = [x for _, series in panels for xs, _ in series.values()
             for x in xs if x > 0]
    decades = (math.log10(max(tours) / min(tours)) if tours else 0.0)
    looks_per_line = max([len(xs) for _, series in panels
                          for xs, _ in series.values()] + [0])

    count = len(panels)
    columns = count if count <= 3 else math.ceil(math.sqrt(count))
    rows = math.ceil(count / columns)
    levels = _levels(runs, level)
    entries = len(names) + len(levels)
    legend_columns = min(6, entries)
    legend_rows = math.ceil(entries / legend_columns)
    width = max(PLOT_WIDTH_IN, PANEL_WIDTH_IN * columns)
    legend_in = 0.25 * legend_rows + 0.2
    height = max(PLOT_HEIGHT_IN, PANEL_HEIGHT_IN * rows + 1.0 + legend_in)
    fig, grid = plt.subplots(rows, columns, sharex=True, sharey=True,
                             squeeze=False, figsize=(width, height),
                             dpi=PLOT_DPI)
    sizes = sorted({f.m for _, rows_ in runs for f in rows_})
    labs = {run.lab for run, _ in runs}
    maker = ("Leaptrail hashes" if labs == {False} else
             "leaptrail-lab's hashes" if labs == {True} else "Hashes")
    fig.suptitle("%s against an ideal random hash: -log2 p of each figure "
                 "at each look (m = %s slots)\n%s"
                 % (maker, " / ".join(group(m) for m in sizes),
                    "; ".join(run.title() for run, _ in runs)),
                 fontsize="medium")

    handles = {}
    axes = [a for row in grid for a in row]
    for i, axis in enumerate(axes):
        if i >= count:
            fig.delaxes(axis)
            # the panel above an empty place shows the tours itself
            if i - columns >= 0:
                axes[i - columns].xaxis.set_tick_params(labelbottom=True)
                axes[i - columns].set_xlabel("tours hashed", fontsize="small")
            continue
        title, series = panels[i]
        for level_here in levels:
            bits = -math.log2(level_here)
            line = axis.axhline(bits, color="0.3", linestyle="--",
                                linewidth=0.8)
            handles.setdefault("level %g at one look (-log2 p = %.1f)"
                               % (level_here, bits), line)
        for name, (xs, ys) in series.items():
            style = dict(styles[name])
            if looks_per_line > MARKERS_UP_TO:
                style.pop("marker")
            line, = axis.plot(xs, _capped(ys, cap), label=name,
                              linewidth=1, markersize=3, **style)
            handles.setdefault(name, line)
        axis.set_title(title, fontsize="small")
        axis.set_xscale("log")
        axis.set_yscale("symlog", linthresh=1.0)
        # 1, 2 and 5 of each decade while a few decades are shown, else a
        # small panel has no room for their labels
        axis.yaxis.set_major_locator(SymmetricalLogLocator(
            base=10, linthresh=1.0,
            subs=(1.0, 2.0, 5.0) if max(finite + [0.0]) < 50 else (1.0,)))
        axis.yaxis.set_major_formatter(FuncFormatter(_bits_label))
        axis.xaxis.set_major_locator(_tours_locator(LogLocator, decades))
        axis.xaxis.set_major_formatter(FuncFormatter(tours_label))
        axis.xaxis.set_minor_formatter(NullFormatter())
        axis.tick_params(labelsize="x-small")
        axis.grid(True, alpha=0.3)
        if i % columns == 0:
            axis.set_ylabel("-log2 p", fontsize="small")
        if i + columns >= count:
            axis.set_xlabel("tours hashed", fontsize="small")
    axes[0].set_ylim(bottom=0.0)
    order = [n for n in names] + [k for k in handles if k not in names]
    fig.legend([handles[k] for k in order], order, loc="lower center",
               ncol=legend_columns, fontsize="small", frameon=False)
    fig.tight_layout(rect=(0.0, legend_in / height, 1.0, 1.0))
    return fig


def build_figure(plt, runs, level=DEFAULT_LEVEL):
    """The lab's figures, panel by panel (build_lab_figure), where a run
    has them; else this command's own two figures of every hash."""
    if any(run.lab_looks() for run, _ in runs):
        return build_lab_figure(plt, runs, level)
    return build_own_figure(plt, runs, level)


def build_own_figure(plt, runs, level=DEFAULT_LEVEL):
    """-log2 p of both figures against tours, for each hash of each run, on
    a scale linear up to 1 and logarithmic beyond, so that a hash near the
    ideal (a few bits) and one far from it (hundreds) show on one axis;
    the level of one look is marked.  The free slots' -log2 p carries the
    sign of their deviation: above 0 for more free slots than the ideal's
    (keys piled up), below for fewer.  `runs` holds (Run, [Figures])."""
    from matplotlib.ticker import FuncFormatter, SymmetricalLogLocator

    plt.rcParams["svg.fonttype"] = "none"  # text stays text in SVG
    fig, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(PLOT_WIDTH_IN, PLOT_HEIGHT_IN),
        dpi=PLOT_DPI)
    sizes = sorted({f.m for _, rows in runs for f in rows})
    labs = {run.lab for run, _ in runs}
    maker = ("Leaptrail hashes" if labs == {False} else
             "leaptrail-lab's hashes" if labs == {True} else "Hashes")
    fig.suptitle("%s against an ideal random hash (m = %s slots)\n%s"
                 % (maker, " / ".join(group(m) for m in sizes),
                    "; ".join(run.title() for run, _ in runs)),
                 fontsize="medium")

    for level_here in _levels(runs, level):
        bits = -math.log2(level_here)
        text = "level %g at one look (-log2 p = %.1f)" % (level_here, bits)
        top.axhspan(-bits, bits, color="0.93", label="within " + text)
        bottom.axhline(bits, color="0.3", linestyle="--", linewidth=0.8,
                       label=text)
    top.axhline(0, color="0.4", linewidth=0.8)
    for run, rows in runs:
        by_hash = {}
        for f in rows:
            by_hash.setdefault(f.report.label, []).append(f)
        for label, series in by_hash.items():
            name = label if len(runs) == 1 else "%s: %s" % (run.name, label)
            style = ({"marker": "o", "markersize": 3}
                     if len(series) <= MARKERS_UP_TO else {})
            x = [f.report.tours for f in series]
            free, deepest = zip(*[figure_bits(f) for f in series])
            top.plot(x, _finite_or_cap(free), label=name, linewidth=1,
                     **style)
            bottom.plot(x, _finite_or_cap(deepest), label=name, linewidth=1,
                        **style)
    for axis in (top, bottom):
        axis.set_yscale("symlog", linthresh=1.0)
        axis.yaxis.set_major_locator(SymmetricalLogLocator(
            base=10, linthresh=1.0, subs=(1.0, 2.0, 5.0)))
        axis.yaxis.set_major_formatter(FuncFormatter(
            lambda v, _: "%g" % v))
        axis.grid(True, alpha=0.3)
        axis.legend(loc="best", fontsize="small")
    bottom.set_ylim(bottom=0.0)
    top.set_ylabel("free slots: -log2 p\n(+ more free than ideal)")
    bottom.set_ylabel("deepest count: -log2 P(max >= c)")
    bottom.set_xlabel("tours hashed")
    bottom.xaxis.set_major_formatter(FuncFormatter(tours_label))
    fig.tight_layout()
    return fig


# ---------------------------------------------------------------------------
# Command line.
# ---------------------------------------------------------------------------

USAGE_HINT = "usage: %s [OPTION ...] [FILE ...]; --help for the rest" % PROG


class _UsageParser(argparse.ArgumentParser):
    """A usage error in one line; --help and --version written to `out`
    (an _Output), so that a failed write ends as any other output's does."""

    out = None

    def error(self, message):
        # one line: the fault, then where the rest is
        sys.stderr.write("%s: %s (%s)\n" % (PROG, message, USAGE_HINT))
        sys.exit(2)

    def print_help(self, file=None):
        if self.out is None:
            return super().print_help(file)
        self.print_text(self.format_help())

    def print_text(self, text):
        self.out.write(text)
        self.out.flush()


class _VersionAction(argparse.Action):
    """--version: the version, written as --help is, and exit."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0,
                         default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        parser.print_text("%s %s\n" % (PROG, VERSION))
        parser.exit()


HELP_EPILOG = """\
columns, for each report line and hash:
  tours       n, keys hashed so far (KT_DumpCounter, its lost digits
              restored past 9,999,999,999)
  max c       deepest count: keys in the fullest slot
  slots@c     slots holding c keys, as measured
  ideal@c     expected slots holding exactly c for an ideal hash
  P(max>=c)   probability that an ideal hash's deepest slot holds c or more
              keys after n keys; shown as 1-x when it is close to 1
  E[max]      an ideal hash's expected deepest count
  free        empty slots, as measured (HASHfreeSLOTS)
  ideal free  m (1-1/m)^n, the expected empty slots
  dev(sd)     (free - ideal free) / sd with the exact variance; where few
              slots are free, the normal deviate of the Poisson law's tail

After the table of Leaptrail's report lines, a summary per hash: the worst
look of the free slots and of the deepest count, how often an ideal hash's
worst look over the same looks is as bad, and the verdict at --level.

After the table of leaptrail-lab's CSV, JSON or report lines, no summary:
the verdict lines the lab wrote, as it wrote them (its own correction over
its looks, at its own level), or a line saying they are missing when the
input ends before them; then its verdicts across seeds and its speeds, in
its words, and a line saying so if its JSON is cut short after them;
--level, --runs and --seed do not apply.

Input: Leaptrail's standard output, or leaptrail-lab's CSV, JSON or report
lines (its --format report, the table's bits taken from its # lines).
Report lines that are not Leaptrail's own and do not state their table size
need --bits.  Two runs in one input (a second banner, a counter that goes
back) are an error; name each run's file on the command line instead.

exit status: 0 on success (also when the input closes); 130 after Ctrl-C
(the summary and the plot of what was read are still written); 2 for a
usage error, an input with no report line, a bad or cut short report line,
a number of the lab's out of its range (a p outside 0 to 1, a count beyond
64 bits, NaN), an input past the limits (a CSV field over 128 KiB, JSON
nested more than 64 deep), two runs in one input, or a plot that cannot be
written; 74 when standard output cannot be written (--help too).
"""


class _LevelAction(argparse.Action):
    """--level, in the range of the lab's own level; out of it, a usage
    error in this command's words."""

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            setattr(namespace, self.dest,
                    lab_number(values, "level", "--level"))
        except _Unfit as e:
            parser.error(str(e))


def _runs(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 100:
        raise argparse.ArgumentTypeError(
            "runs must be a whole number of at least 100: %r" % text)
    return value


def _bits(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if not 1 <= value <= 62:
        raise argparse.ArgumentTypeError(
            "bits must be a whole number from 1 to 62: %r" % text)
    return value


def _seed(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(
            "seed must be a whole number, 0 or more: %r" % text)
    return value


def build_parser():
    parser = _UsageParser(
        prog=PROG,
        description="Read Leaptrail's output (or leaptrail-lab's CSV or "
                    "JSON) and set each hash's reports beside the figures "
                    "of an ideal random hash, then judge each hash over "
                    "all its reports; a lab run keeps the verdict the lab "
                    "wrote.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="a run's output, each its own run (default: "
                             "standard input, also with '-')")
    parser.add_argument("--csv", action="store_true",
                        help="print CSV with a header instead of the table "
                             "(the summary follows as # lines)")
    parser.add_argument("--plot", metavar="OUT.png|OUT.pdf|OUT.svg",
                        help="also draw -log2 p of each figure against "
                             "tours: of a lab run's figures, a panel per "
                             "hash; else of the free slots and the deepest "
                             "count")
    parser.add_argument("--level", action=_LevelAction,
                        default=DEFAULT_LEVEL,
                        help="the verdict's level, for Leaptrail's own output "
                             "(default: 0.01)")
    parser.add_argument("--runs", type=_runs, default=DEFAULT_RUNS,
                        help="simulated ideal hashes behind the free-slot "
                             "correction (default: 10000)")
    parser.add_argument("--seed", type=_seed, default=DEFAULT_SEED,
                        help="seed of that simulation (default: 1)")
    parser.add_argument("--bits", type=_bits, default=None, metavar="B",
                        help="the table has 2^B slots, for report lines "
                             "that do not say (leaptrail-lab's report "
                             "lines without their # lines); an input that "
                             "says otherwise is an error")
    parser.add_argument("--version", action=_VersionAction,
                        help="show program's version number and exit")
    return parser


def _error(message):
    sys.stderr.write("%s: %s\n" % (PROG, message))


# Exit status when standard output cannot be written (EX_IOERR).
OUTPUT_FAILED = 74


class OutputError(Exception):
    """Standard output refused a write (full disk, closed, I/O error)."""


class _Output:
    """Standard output, whose write errors become OutputError, all but a
    reader that went away (BrokenPipeError), which ends the run quietly."""

    def __init__(self, stream):
        self.stream = stream

    def _call(self, method, *args):
        if self.stream is None:
            raise OutputError("it is closed")
        try:
            return getattr(self.stream, method)(*args)
        except BrokenPipeError:
            raise
        except OSError as e:
            raise OutputError(e.strerror or str(e)) from None
        except ValueError as e:  # written after it was closed
            raise OutputError(str(e)) from None

    def write(self, text):
        return self._call("write", text)

    def flush(self):
        return self._call("flush")


def _open(name, stdin):
    if name == "-":
        raw = stdin if stdin is not None else sys.stdin.buffer
        return io.TextIOWrapper(raw, encoding="utf-8", errors="replace",
                                newline=None)
    return open(name, encoding="utf-8", errors="replace")


def _reason(e):
    """The words of an error, from the OSError behind it if there is one
    (matplotlib's PDF writer, for one, fails on its own after a refused
    write)."""
    seen = e
    while seen is not None:
        if isinstance(seen, OSError) and seen.strerror:
            return seen.strerror
        seen = seen.__cause__ or seen.__context__
    return str(e) or type(e).__name__


def main(argv=None, stdin=None, stdout=None):
    target = stdout if stdout is not None else sys.stdout
    out = _Output(target)
    parser = build_parser()
    parser.out = out
    try:
        args = parser.parse_args(argv)
    except OutputError as e:  # --help or --version
        _standard_output_failed(str(e))
        return OUTPUT_FAILED
    if target is None:
        _standard_output_failed("it is closed")
        return OUTPUT_FAILED
    names = args.files or ["-"]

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

    status = 0
    interrupted = False
    output_failed = None
    plotted = []
    for name in names:
        run = Run("standard input" if name == "-" else name)
        rows = []
        problem = None
        try:
            if len(names) > 1:
                out.write("%s%s\n" % ("# " if args.csv else "== ", run.name))
            try:
                stream = _open(name, stdin)
            except OSError as e:
                _error("cannot read %s: %s" % (name, e.strerror or e))
                status = 2
                continue
            writer = (csv.writer(out, lineterminator="\n") if args.csv
                      else None)

            def emit(report):
                figures = Figures(report)
                rows.append(figures)
                if len(rows) == 1:
                    # plotted even if standard output fails from here on
                    plotted.append((run, rows))
                    if writer:
                        writer.writerow(CSV_HEADER)
                    else:
                        out.write(table_header() + "\n")
                if writer:
                    writer.writerow(csv_row(figures))
                else:
                    out.write(table_line(figures) + "\n")
                out.flush()  # a live run piped in shows each report

            try:
                with stream:
                    read_reports(stream, emit, bits=args.bits, run=run)
            except BadReportLine as e:
                problem = "%s %s" % (run.name, e)
            except InputError as e:
                problem = "%s: %s" % (run.name, e)
            except KeyboardInterrupt:
                interrupted = True
            except (OSError, ValueError) as e:
                if isinstance(e, OutputError):
                    raise
                problem = "cannot read %s: %s" % (run.name, _reason(e))
            if rows:
                if run.lab:
                    lines = (lab_verdict_lines(run, problem is not None
                                               or interrupted)
                             + run.across_seeds + run.speeds
                             + lab_cut_lines(run))
                else:
                    try:
                        summaries = summarize(rows, args.level, args.runs,
                                              args.seed)
                    except KeyboardInterrupt:
                        return 130
                    lines = summary_lines(summaries, args.runs, args.seed)
                prefix = "# " if args.csv else ""
                out.write("\n" if not args.csv else "")
                for line in lines:
                    out.write(prefix + line + "\n")
                out.flush()
        except OutputError as e:
            output_failed = str(e)
        if problem:
            _error(problem)
            status = 2
        if interrupted or output_failed:
            break

    if output_failed:
        _standard_output_failed(output_failed)
    if plt is not None and plotted:
        try:
            draw_plot(plt, plotted, args.plot, args.level)
        except Exception as e:  # any failure of the writer is the file's
            _error("cannot write plot %r: %s" % (args.plot, _reason(e)))
            status = 2
    if interrupted:
        return 130
    return OUTPUT_FAILED if output_failed else status


def _standard_output_failed(reason):
    """Say that standard output failed, in one line, and send nothing
    more to it."""
    _error("cannot write standard output: %s" % reason)
    _quiet_standard_output()


def _quiet_standard_output():
    """Standard output failed: nothing more goes to it, not even the
    interpreter's last flush."""
    try:
        sys.stdout = open(os.devnull, "w")
    except OSError:
        pass


def run(argv=None):
    """Entry point for the command: quiet on a closed pipe or Ctrl-C."""
    try:
        return main(argv)
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); nothing more to say.
        _quiet_standard_output()
        return 0
    except KeyboardInterrupt:
        return 130
