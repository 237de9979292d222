"""Each hash judged over all its looks, and the verdict lines: this
command's summary of Leaptrail's output, the lab's own verdict of a lab
run."""

import functools

from . import laws
from .tables import format_deviation
from .text import group


DEFAULT_LEVEL = 0.01
DEFAULT_RUNS = 10_000
DEFAULT_SEED = 1


class FigureSummary:
    """The worst look of one figure and how rare it is over all laws."""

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
    """Simulated worst free-slot looks, shared by hashes with the same laws."""

    def __init__(self, runs, seed):
        self.runs = runs
        self.seed = seed
        self.cache = {}

    def get(self, rows):
        m = rows[0].m
        tours = tuple(f.report.tours for f in rows)
        key = (tours, m)
        if key not in self.cache:
            self.cache[key] = laws.simulate_free_worst(
                tours, m, [f.law for f in rows], self.runs, self.seed)
        return self.cache[key]


def summarize_hash(label, rows, level, nulls):
    """Judge one hash over all its looks (rows of Figures, one table size)."""
    m = rows[0].m
    tours = [f.report.tours for f in rows]
    worst_free = min(range(len(rows)), key=lambda i: rows[i].free_p)
    p_free, error = laws.corrected_p(rows[worst_free].free_p,
                                     nulls.get(rows))
    free = FigureSummary("free slots", rows[worst_free],
                         rows[worst_free].free_p, p_free, error)

    @functools.lru_cache(maxsize=None)
    def log_p_at_least(i, c):
        if c == rows[i].report.max_count:
            return rows[i].log_p_max_at_least
        return laws.log_prob_max_at_least(tours[i], c, m)

    p_max, worst_max, p_look, bounded = laws.corrected_max_p(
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
