"""The lab's numbers, each checked against what its kind can be, and the
report or the figure made of them (from a row of its CSV, an object of its
JSON or a line of its comments)."""

import json
import math
import re

from ..runs import BadReportLine, LabFigure, Report, table_size
from ..text import control_character, group, quoted
from .common import check_slots


LAB_COLUMNS = ("tours", "hash", "bits", "max", "at_max", "free")
# The counts the lab writes beside them: held to their range where a report
# has them (an older lab's has not).
LAB_MORE_COUNTS = ("max_high", "at_max_high", "free_high", "collisions",
                   "neighbours")

# The lab's counts are unsigned 64-bit numbers.
MAX_COUNT = 2 ** 64 - 1


class Unfit(Exception):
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

# A number as the lab writes a figure: whole or to ten digits, inf for a
# -log2 p of a p of 0 (and nan, were a figure ever undefined).
_LAB_FLOAT = re.compile(
    r"-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?|-?inf|-?nan")


def lab_number(raw, kind, name, json_value=False):
    """One of the lab's numbers, checked against what its kind can be:
    `raw` is a JSON value (json_value true: only a JSON number is one, not
    a string or true or false), or a field of text as the lab's text
    formats write numbers, nothing around it (a CSV cell, a # line;
    --level too); `name` is what an error calls it.  Raises Unfit.  The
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
        if json_value and not is_whole(raw):
            raise Unfit("%s %s is not a whole number"
                        % (name, _written(raw, json_value)))
        digits = str(raw)
        if not _WHOLE.fullmatch(digits):
            raise Unfit("%s %s is not a whole number (%s)"
                        % (name, quoted(digits), _TEXT_COUNT))
        if len(digits.lstrip("-")) > 20:
            # int() refuses past 4,300 digits
            raise Unfit("%s has %s digits, more than a 64-bit count holds"
                        % (name, group(len(digits.lstrip("-")))))
        value = int(digits)
        if value > MAX_COUNT:
            raise Unfit("%s %s is more than a 64-bit count holds"
                        % (name, group(value)))
        if value < 0:
            raise Unfit("%s %d is out of range" % (name, value))
        return value
    # a level is told in one set of words, whatever is wrong with it
    what = _IN_RANGE["level"] if kind == "level" else None
    if isinstance(raw, str) and not json_value:
        if not _LAB_FLOAT.fullmatch(raw):
            raise Unfit("%s %s is not %s" % (
                name, _written(raw),
                what or "a number (%s)" % _TEXT_REAL))
        value = float(raw)
        finite = math.isfinite(value) or raw in _NOT_FINITE_WORDS
    elif is_number(raw):
        try:
            value = float(raw)
        except OverflowError:  # a whole number past a double's range
            value = math.inf
        finite = math.isfinite(value)
    else:
        raise Unfit("%s %s is not %s" % (name, _written(raw, json_value),
                                         what or "a number"))
    if not finite:
        raise Unfit("%s %s is not %s" % (name, _written(raw),
                                         what or _IN_RANGE["real"]))
    if not {"real": True, "p": 0.0 <= value <= 1.0, "log2p": value >= 0.0,
            "level": 0.0 < value < 1.0}[kind]:
        raise Unfit("%s %s is not %s" % (
            name, _written(raw) if what else repr(value), _IN_RANGE[kind]))
    return value


def is_number(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def is_whole(x):
    """A JSON whole number; lab_number says whether it is in range."""
    return isinstance(x, int) and not isinstance(x, bool)


def lab_figure(name, measured, expected, p, log2p):
    """A LabFigure from its four values as the lab wrote them, each a field
    of text, a JSON value or None, checked by lab_number (or Unfit): a
    measured or expected value of None is one that is not finite (NaN), a
    p of None a figure that does not apply yet, and a -log2 p of None
    beside a p that of a p of 0."""
    measured, expected = (
        math.nan if x is None else lab_number(x, "real", name + suffix)
        for x, suffix in ((measured, "_measured"), (expected, "_expected")))
    if p is None:
        return LabFigure(name, measured, expected, None, None, False)
    return LabFigure(name, measured, expected,
                     lab_number(p, "p", name + "_p"),
                     math.inf if log2p is None
                     else lab_number(log2p, "log2p", name + "_log2p"), True)


def lab_report(fields, line_number, text, json_value=False):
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
            control = control_character(str(raw))
            if control is not None:
                raise BadReportLine(line_number, text, "a control character "
                                    "(%r) in the hash's name" % control)
            values[name] = str(raw)
            continue
        try:
            value = lab_number(raw, "count", name, json_value)
        except Unfit as e:
            raise BadReportLine(line_number, text, str(e)) from None
        if name == "bits" and not 1 <= value <= 62:
            raise BadReportLine(line_number, text,
                                "%s %d is out of range" % (name, value))
        values[name] = value
    m = table_size(values["bits"])
    report = Report(values["hash"], values["tours"], values["at_max"],
                    values["max"], values["free"], line_number, m)
    check_slots(report, m, line_number, text)
    return report
