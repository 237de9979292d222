"""Leaptrail's own output: its banner, its settings lines and its report
lines, each figure zero-padded and comma-grouped at a fixed width."""

import re

from ..runs import BadReportLine, Report, table_size
from ..text import control_character
from .common import bits_agree, check_slots


# Leaptrail's table has 2^27 slots unless a HashSizeInBits line says
# otherwise.
DEFAULT_BITS = 27

# Leaptrail's labels are padded to 13 characters; these two are the hashes it
# ships with, used to recognise a report line cut short before its colon.
KNOWN_LABELS = ("FNV1A_Velmora", "CRC32")
LABEL_WIDTH = 13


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
    control = control_character(label)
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


class Unwrapper:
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


UNKNOWN_SIZE = ("the table size is unknown: these report lines are not "
                "Leaptrail's own (its hashes FNV1A_Velmora and CRC32, every "
                "1,000,000 tours) and come without HashSizeInBits or "
                "leaptrail-lab's '# square ..., bits ...' line; give --bits")


def read(lines, emit, run, bits):
    """Leaptrail's output.  Its table has 2^27 slots, or 2^k after a
    HashSizeInBits = k line; bare report lines are taken as Leaptrail's
    only while they are what Leaptrail prints (its two hashes, every
    1,000,000 tours), and otherwise need --bits."""
    m = None if bits is None else table_size(bits)
    own = False  # a banner or a settings line: Leaptrail's whole output
    unwrap = Unwrapper()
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
            bits_agree(int(size.group(1)), bits, line_number, stripped,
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
        place_in_table(report, m, unwrap, line_number, text)
        emit(report)


def place_in_table(report, m, unwrap, line_number, text):
    """A report line in its table of m slots, with its lost digits of tours
    restored."""
    check_slots(report, m, line_number, text)
    report.m = m
    try:
        report.tours = unwrap.full_count(report)
    except ValueError as e:
        raise BadReportLine(line_number, text, str(e)) from None
