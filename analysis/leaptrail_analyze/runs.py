"""What a reader learns of one run: its reports, each hash's figures at
each look as the lab wrote them, the run's settings and its closing
sections; and the errors of an input."""

import collections
import math

from .text import group, quoted


def table_size(bits):
    """The slots of a table of 2^bits."""
    return 1 << bits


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


class BadReportLine(InputError):
    def __init__(self, line_number, text, reason):
        self.line_number = line_number
        self.text = text
        self.reason = reason
        super().__init__("line %d: %s: %s" % (line_number, reason,
                                              quoted(text)))


class LabFigure(collections.namedtuple(
        "LabFigure", "name measured expected p log2p applicable")):
    """One of the lab's figures at one look, as it wrote it: its p and
    -log2 p are None while the figure does not apply yet, and -log2 p is
    inf for a p of 0."""

    def bits(self):
        """-log2 p, NaN where the figure does not apply (a gap in a plot)."""
        return self.log2p if self.applicable else math.nan


# A wide hash's exact repeats of its value and of its XOR at one look, from
# the lab's second reading of the tours; `width` is None where the format
# does not say it.
SecondReadingRow = collections.namedtuple("SecondReadingRow",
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
        # The lab's sections after its reports: the second reading's
        # figures (SecondReadingRow) and its notes on them; after the
        # verdict, the verdicts across seeds and the speeds, in the lab's
        # own words.
        self.second_reading = []
        self.second_reading_notes = []
        self.across_seeds = []
        self.speeds = []

    def lab_looks(self):
        """The lab's figures per hash and look: {hash: {tours: {figure:
        LabFigure}}}, the reports' own and the second reading's at their
        looks, hashes and looks in the order read."""
        out = {}
        for r in self.reports:
            if r.figures:
                look = out.setdefault(r.label, {}).setdefault(r.tours, {})
                look.update((f.name, f) for f in r.figures)
        for row in self.second_reading:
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
