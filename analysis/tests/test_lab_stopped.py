"""A run the lab stopped, by a signal or by a failure once it had begun,
still ends with its verdict, under a head that says so (lab/output.cpp):
"(interrupted)" for a signal, "(stopped: " and the failure's words for a
failure.  The command shows that verdict as for a whole run, its head as the
lab wrote it, in every format."""

import json
import unittest

from support import read_fixture, run_script
from leaptrail_analyze.verdict import LAB_VERDICT_SOURCE
from test_lab_after_verdict import lab_lines_from
from test_lab_verdict import CSV_TEXT, JSON_TEXT, WRITTEN, after_table

# A real run whose memory the system refused during its second reading of
# the tours, after three looks:
#   ulimit -v 3100000; leaptrail-lab --hash XXH64 --bits 16 --every 1e6
#                      --threads 2 --format report a8 2e7
STOPPED = read_fixture("lab_stopped_report.txt")
REPORT_TEXT = read_fixture("lab_a8_3000_report.txt")
# The lab's own failures: their words hold commas, parentheses and colons.
MEMORY = "the system refused memory this run needs (about 3,140 MiB in all)"
THREAD = ("the system refused a thread this run needs: Resource temporarily "
          "unavailable")


def head(tours, how):
    return ("verdict after %s tours%s, at level 0.01 over every look and "
            "figure:" % (tours, how))


def cut_short(text, how):
    """The run of lab_a8_3000 in a text format, as if stopped after its
    last look."""
    whole = head("3,000", "")
    assert whole in text
    return text.replace(whole, head("3,000", how))


def cut_short_json(end):
    document = json.loads(JSON_TEXT)
    document["end"].update(end)
    return json.dumps(document)


class StoppedRunTest(unittest.TestCase):

    def test_the_verdict_of_a_stopped_run(self):
        by_memory = " (stopped: %s)" % MEMORY
        by_thread = " (stopped: %s)" % THREAD
        # (name, input, the head line, the lines after it)
        cases = (
            ("report, memory refused", STOPPED, head("3,000,000", by_memory),
             lab_lines_from(STOPPED, "verdict after ")[1:]),
            ("report, a thread refused", cut_short(REPORT_TEXT, by_thread),
             head("3,000", by_thread),
             lab_lines_from(REPORT_TEXT, "verdict after ")[1:]),
            ("csv, memory refused", cut_short(CSV_TEXT, by_memory),
             head("3,000", by_memory), WRITTEN[1:]),
            ("csv, interrupted", cut_short(CSV_TEXT, " (interrupted)"),
             head("3,000", " (interrupted)"), WRITTEN[1:]),
            ("json, memory refused",
             cut_short_json({"interrupted": True, "failure": MEMORY}),
             head("3,000", by_memory), WRITTEN[1:]),
            ("json, interrupted", cut_short_json({"interrupted": True}),
             head("3,000", " (interrupted)"), WRITTEN[1:]),
        )
        for name, text, first, rest in cases:
            with self.subTest(name=name):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(after_table(result.stdout),
                                 [LAB_VERDICT_SOURCE, first] + rest)


if __name__ == "__main__":
    unittest.main()
