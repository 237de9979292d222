"""Each hash judged over all its looks, and the verdict lines: this
command's summary of Leaptrail's output, by the lab's own judging and
verdict (leaptrail_stats), and the lab's own verdict of a lab run."""

import math
import shlex

import leaptrail_stats as stats

from .tables import format_deviation
from .text import group


DEFAULT_LEVEL = 0.01

# The lab's names of the two figures of a report line, in this command's
# words, in the order judge_look gives them.
FIGURE_WORDS = {"max_low": "deepest count", "free_low": "free slots"}


class FigureSummary:
    """The worst look of one figure: its Figures and the lab's judging of
    it there (None where no look could be judged)."""

    def __init__(self, name, worst, judged):
        self.name = name
        self.worst = worst
        self.judged = judged


def _worst(rows, looks, k):
    """The FigureSummary of figure k of the looks: the applicable look of
    the largest surprise, the earliest of equals."""
    best = None
    for i, look in enumerate(looks):
        j = look[k]
        if j.applicable and (best is None or j.surprise
                             > looks[best][k].surprise):
            best = i
    name = FIGURE_WORDS[looks[0][k].name]
    if best is None:
        return FigureSummary(name, None, None)
    return FigureSummary(name, rows[best], looks[best][k])


class HashSummary:
    """One hash judged over its looks (rows of Figures, one table size):
    the worst look of each figure and the lab's verdict at `level`."""

    def __init__(self, label, rows, level):
        self.label = label
        self.rows = rows
        self.level = level
        looks = [f.judged() for f in rows]
        self.deepest = _worst(rows, looks, 0)
        self.free = _worst(rows, looks, 1)
        self.verdict = stats.decide(looks, [f.report.tours for f in rows],
                                    level)
        self.distinguishable = self.verdict.distinguishable
        self.figure = FIGURE_WORDS.get(self.verdict.figure)


def summarize(all_figures, level=DEFAULT_LEVEL):
    """One HashSummary per hash (and table size) of a run, in input order."""
    groups = {}
    for f in all_figures:
        groups.setdefault((f.report.label, f.m), []).append(f)
    labels = [label for label, _ in groups]
    out = []
    for (label, m), rows in groups.items():
        if labels.count(label) > 1:
            label = "%s (%d bits)" % (label, m.bit_length() - 1)
        out.append(HashSummary(label, rows, level))
    return out


def format_p(p, surprise=None):
    """A p-value in three digits; below a double's range, as the lab
    writes it, a power of ten from its -log2 p."""
    if p >= 0.001:
        return "%.3f" % p
    if p >= 1e-300 or surprise is None:
        return "%.2e" % p
    if surprise >= 1e308:  # no throw of the keys gives the figure
        return "0"
    return "10^-{:,.1f}".format(surprise * math.log10(2.0))


def format_level(level):
    return "%g%%" % (level * 100)


# leaptrail-lab's defaults, left out of the command that judges a run again.
LAB_DEFAULT_BITS = 27
LAB_DEFAULT_LEVEL = 0.01


def lab_command(summaries, level):
    """The leaptrail-lab command that judges the tours of these summaries
    on every figure: their hashes, table and last look.  Leaptrail's output
    does not name its square."""
    hashes = []
    for s in summaries:
        if s.rows[0].report.label not in hashes:
            hashes.append(s.rows[0].report.label)
    words = ["leaptrail-lab", "--hash", shlex.quote(",".join(hashes))]
    sizes = {f.bits for s in summaries for f in s.rows}
    if sizes != {LAB_DEFAULT_BITS}:
        words += ["--bits", str(sizes.pop()) if len(sizes) == 1 else "B"]
    if level != LAB_DEFAULT_LEVEL:
        words += ["--level", "%g" % level]
    tours = max(f.report.tours for s in summaries for f in s.rows)
    return " ".join(words + ["SQUARE", str(tours)])


def _free_line(f):
    if f.judged is None:
        return "  free slots     not judged at any look yet"
    return ("  free slots     worst at %s tours: %s sd, p = %s at that look"
            % (group(f.worst.report.tours), format_deviation(f.worst.free_dev),
               format_p(f.judged.p, f.judged.surprise)))


def _deepest_line(d):
    if d.judged is None:
        return "  deepest count  not judged at any look yet"
    r = d.worst.report
    return ("  deepest count  worst at %s tours: %d in %s slot%s, p = %s at "
            "that look" % (group(r.tours), r.max_count, group(r.slots_at_max),
                           "" if r.slots_at_max == 1 else "s",
                           format_p(d.judged.p, d.judged.surprise)))


def _verdict_line(s):
    v = s.verdict
    level = format_level(s.level)
    if s.figure is None:
        return ("  verdict        indistinguishable from an ideal random hash "
                "at the %s level: no look could be judged" % level)
    p = format_p(v.p, v.surprise)
    if s.distinguishable:
        return ("  verdict        distinguishable from an ideal random hash "
                "at the %s level by its %s at %s tours: corrected p = %s, "
                "flagged from %s tours" % (level, s.figure, group(v.at_tours),
                                           p, group(v.first_flag_tours)))
    return ("  verdict        indistinguishable from an ideal random hash at "
            "the %s level: corrected p = %s (its most extreme look, the %s "
            "at %s tours)" % (level, p, s.figure, group(v.at_tours)))


def summary_lines(summaries):
    lines = []
    for s in summaries:
        first, last = s.rows[0].report.tours, s.rows[-1].report.tours
        lines.append("Summary of %s: %s look%s, %s to %s tours"
                     % (s.label, group(len(s.rows)),
                        "" if len(s.rows) == 1 else "s", group(first),
                        group(last)))
        lines += [_free_line(s.free), _deepest_line(s.deepest),
                  _verdict_line(s)]
    if summaries:
        lines.append("Over all looks: leaptrail-lab's correction, a weighted "
                     "Bonferroni over every look and both figures, judged on "
                     "the free slots and the deepest slot alone, which cannot "
                     "see a linear hash; `%s` judges the same tours on every "
                     "figure." % lab_command(summaries, summaries[0].level))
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
