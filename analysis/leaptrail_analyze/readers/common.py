"""What every reader checks of a report: its counts within its table, its
table size as --bits gives it, and its looks in order."""

from ..runs import BadReportLine
from ..text import group


def check_slots(report, m, line_number, text):
    """No more free slots, nor slots at the maximum, than the table has."""
    for value, what in ((report.free, "HASHfreeSLOTS"),
                        (report.slots_at_max, "slots at maximum")):
        if value > m:
            raise BadReportLine(
                line_number, text, "%s %s exceeds the table's %s slots"
                % (what, group(value), group(m)))


def bits_agree(stated, given, line_number, text, what):
    """The bits the input states (in `what`'s words) are --bits', if given."""
    if given is not None and stated != given:
        raise BadReportLine(line_number, text, "%s %d, but --bits %d"
                            % (what, stated, given))


def check_order(report, last, line_number, text):
    """Each hash's tours grow from look to look; `last` holds each hash's
    last tours so far."""
    before = last.get(report.label)
    if before is not None and report.tours <= before:
        raise BadReportLine(line_number, text,
                            "two runs in one input: %s goes from %s back to "
                            "%s tours" % (report.label, group(before),
                                          group(report.tours)))
    last[report.label] = report.tours
