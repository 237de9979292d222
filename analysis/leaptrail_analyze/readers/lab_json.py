"""leaptrail-lab's JSON: its provenance, its reports with their figures,
the second reading's rows, the verdicts, the verdicts across seeds and the
speeds, each checked; the closing ones in the words of the lab's text
formats."""

import math
import sys

from ..runs import BadReportLine, SecondReadingRow, InputError
from ..text import control_character, group
from .common import bits_agree, check_order
from .cut_json import json_prefix
from .lab_comments import SPEED_HEAD
from .lab_values import (Unfit, is_number, is_whole, lab_figure, lab_number,
                         lab_report)


def _json_number(raw, kind, name, where):
    """lab_number of a JSON value, an error naming its place."""
    try:
        return lab_number(raw, kind, name, json_value=True)
    except Unfit as e:
        raise InputError("%s: %s" % (where, e)) from None


def _lab_number(v):
    """A number as the lab prints it: whole numbers whole, the rest with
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


def _json_figure(item, where, second_reading=False):
    """One of the lab's figures in its JSON: a report's (with whether it
    applies yet) or one of the second reading (which always does).  A
    -log2 p of null is that of a p of 0."""
    try:
        name, measured, expected = (item["figure"], item["measured"],
                                    item["expected"])
        p, log2p = item["p"], item["log2p"]
        applicable = True if second_reading else item["applicable"]
        fits = (isinstance(name, str) and name != ""
                and isinstance(applicable, bool)
                and all(x is None or is_number(x)
                        for x in (measured, expected, p, log2p))
                and (p is not None or not applicable))
    except (KeyError, TypeError):
        fits = False
    if not fits:
        raise InputError("%s is not a figure of leaptrail-lab's" % where)
    if not applicable:
        p = log2p = None
    try:
        return lab_figure(name, measured, expected, p, log2p)
    except Unfit as e:
        raise InputError("%s: %s" % (where, e)) from None


def _json_figures(items, where, second_reading=False):
    if items is None:
        return []
    if not isinstance(items, list):
        raise InputError("%s.figures is not a list" % where)
    return [_json_figure(item, "%s.figures[%d]" % (where, j), second_reading)
            for j, item in enumerate(items)]


def _json_second_reading(document, run):
    """The second reading's rows, the JSON's "full_width", and its notes,
    "full_width_notes", as far as they are whole."""
    for i, row in enumerate(_json_list(document, "full_width")):
        where = "full_width[%d]" % i
        try:
            tours, name, width = row["tours"], row["hash"], row.get("width")
            fits = (is_whole(tours) and isinstance(name, str)
                    and control_character(name) is None
                    and (width is None or is_whole(width)))
        except (KeyError, TypeError, AttributeError):
            fits = False
        if not fits:
            raise InputError("%s is not a full-width row of leaptrail-lab's"
                             % where)
        for key, value in (("tours", tours), ("width", width)):
            if value is not None:
                _json_number(value, "count", key, where)
        run.second_reading.append(SecondReadingRow(
            tours, name, width,
            _json_figures(row.get("figures"), where,
                          second_reading=True)))
    notes = _json_list(document, "full_width_notes")
    if not all(isinstance(n, str) for n in notes):
        raise InputError("full_width_notes holds more than lines of text")
    run.second_reading_notes = notes


def _json_across_seeds(document, width):
    """The JSON's "across_seeds" in the words of the lab's other formats."""
    lines = []
    for i, v in enumerate(_json_list(document, "across_seeds")):
        where = "across_seeds[%d]" % i
        try:
            fits = (isinstance(v["hash"], str) and is_whole(v["seeds"])
                    and is_whole(v["flagged"])
                    and isinstance(v["distinguishable"], bool)
                    and isinstance(v["most_extreme"], str)
                    and all(v[k] is None or is_number(v[k])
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
                    and all(v[k] is None or is_number(v[k]) for k in keys))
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
    if first is not None and not is_whole(first):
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
    raw_log2p = (None if v["raw_log2p"] is None else
                 _json_number(v["raw_log2p"], "log2p", "raw_log2p", where))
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


def read(lines, emit, run, bits=None):
    run.lab = True
    document, cut = json_prefix("".join(line for _, line in lines))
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
            report = lab_report(fields, i + 1, where, json_value=True)
            bits_agree(report.m.bit_length() - 1, bits, i + 1, where,
                       "bits")
            check_order(report, last, i + 1, where)
        except BadReportLine as e:
            raise InputError("%s: %s" % (where, e.reason)) from None
        report.figures = tuple(_json_figures(fields.get("figures"), where))
        emit(report)
    if cut is not None and cut[0] == "reports" and cut[2]:
        raise InputError("reports[%d]: truncated report" % cut[1])
    width = _json_name_width(document)
    _json_second_reading(document, run)
    run.lab_verdict = _json_verdict(document, list(last), width)
    run.across_seeds = _json_across_seeds(document, width)
    run.speeds = _json_speeds(document, width)
