"""The lab's comment lines in its CSV and report formats: its provenance
before the reports; after them, the second reading's section, the verdict,
the verdicts across seeds and the speeds."""

import re

from ..runs import BadReportLine, SecondReadingRow
from .lab_values import Unfit, lab_figure, lab_number


# The lab's provenance line, in its CSV and report formats after "# ".
_LAB_SETTINGS = re.compile(
    r"square (\S+), tours ([0-9,]+), bits ([0-9]+), report every ([0-9,]+), "
    r"key \S+, level (\S+)$")
_LAB_COMMAND = re.compile(r"command: (.*)$")


def lab_comment(comment, run, line_number, text):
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
        except Unfit as e:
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


# A p-value below the smallest double, as the lab writes it in its lines of
# text: the power of ten to a tenth.
_LAB_POWER_OF_TEN = re.compile(r"10\^-[0-9]{1,3}(,[0-9]{3})*\.[0-9]")


# The second reading's section, comment lines after its reports in its CSV
# and report formats: a head line, the columns' names, one row per figure
# of each wide hash at each look, then any notes.
SECOND_READING_HEAD = "full width, exact, from a second reading of the tours:"
_SECOND_READING_COLUMNS = re.compile(
    r"\s*tours +hash +figure +measured +expected +p +-log2 p\s*$")
# the hash's name is whatever lies between the tours and the figure
_SECOND_READING_ROW = re.compile(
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


def _second_reading_row(comment):
    """(tours, hash, LabFigure) of one row of the second reading's section, or
    None for a line that is not one (a note)."""
    row = _SECOND_READING_ROW.match(comment)
    if row is None:
        return None
    tours, name, figure = row.group(1, 2, 3)
    cells = list(row.group(4, 5, 6, 7))
    if _LAB_POWER_OF_TEN.fullmatch(cells[2]):
        cells[2] = "0"  # below the smallest double: -log2 p says how far
    try:
        return (lab_number(tours.replace(",", ""), "count", "tours"),
                name.strip(), lab_figure(figure, *cells))
    except Unfit:
        return None


def _add_second_reading(run, tours, name, figure, width=None):
    """One figure of the second reading's section, with the others of its hash
    and look."""
    last = run.second_reading[-1] if run.second_reading else None
    if last is None or (last.tours, last.hash) != (tours, name):
        last = SecondReadingRow(tours, name, width, [])
        run.second_reading.append(last)
    last.figures.append(figure)


class LabTail:
    """The lab's comment lines after its reports, in its CSV and report
    formats: the second reading's section, the deepest slots (not kept),
    then the verdict, its lines across seeds and the speeds."""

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
            if (whole or not _SPEED.match(comment)
                    or comment.endswith(", resumed")):
                self.block.append(comment)
        elif comment == SECOND_READING_HEAD:
            self.section = "second reading"
        elif self.section == "second reading":
            if not comment.strip():
                self.section = None  # a section of its own follows
            elif whole and not _SECOND_READING_COLUMNS.match(comment):
                row = _second_reading_row(comment)
                if row is None:
                    self.run.second_reading_notes.append(comment)
                else:
                    _add_second_reading(self.run, *row)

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
