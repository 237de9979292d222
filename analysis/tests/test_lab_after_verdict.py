"""After the lab's verdict lines, the command shows the lab's verdicts across
seeds and its speeds, in the lab's own words (those of its CSV and report
formats, for its JSON too)."""

import json
import re
import unittest

from support import fixture, read_fixture, run_script
from leaptrail_analyze.readers import lab_comments
from leaptrail_analyze.verdict import LAB_VERDICT_SOURCE
from test_lab_verdict import after_table

FORMS = {"csv": "lab_wide_seeds.csv", "json": "lab_wide_seeds.json",
         "report": "lab_wide_seeds_report.txt"}


def lab_lines_from(text, start):
    """The lab's '#' lines from the first that starts with `start` on,
    without their '# '."""
    lines = [line[2:] for line in text.splitlines() if line.startswith("# ")]
    at = next(i for i, line in enumerate(lines) if line.startswith(start))
    return lines[at:]


class AfterTheVerdictTest(unittest.TestCase):

    def test_as_the_lab_wrote_them(self):
        for form in ("csv", "report"):
            with self.subTest(form=form):
                text = read_fixture(FORMS[form])
                written = lab_lines_from(text, "verdict after ")
                self.assertEqual(len(written), 9)
                self.assertIn(" across 2 seeds: ", written[4])
                result = run_script([fixture(FORMS[form])])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(after_table(result.stdout),
                                 [LAB_VERDICT_SOURCE] + written)
                as_csv = run_script(["--csv", fixture(FORMS[form])])
                comments = [line for line in as_csv.stdout.splitlines()
                            if line.startswith("#")]
                self.assertEqual(comments, ["# " + line for line in
                                            [LAB_VERDICT_SOURCE] + written])

    def test_json_in_the_words_of_the_other_formats(self):
        csv_lines = lab_lines_from(read_fixture(FORMS["csv"]),
                                   "verdict after ")
        document = json.loads(read_fixture(FORMS["json"]))
        result = run_script([fixture(FORMS["json"])])
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = after_table(result.stdout)
        # the verdicts and the line across seeds are the run's own; only
        # the speeds differ from one run to the next
        self.assertEqual(shown[:7], [LAB_VERDICT_SOURCE] + csv_lines[:6])
        speed_line = re.compile(
            r"(speed \S+ +)(\S+) \((\S+) to (\S+)\)(, resumed)?$")
        for got, written, speed in zip(shown[7:], csv_lines[6:],
                                       document["speeds"]):
            with self.subTest(hash=speed["hash"]):
                got_fields = speed_line.match(got)
                # the same layout: the name padded as the lab pads it
                self.assertEqual(got_fields.group(1),
                                 speed_line.match(written).group(1))
                for group, key in zip((2, 3, 4), ("ns_per_key",
                                                  "ns_per_key_p10",
                                                  "ns_per_key_p90")):
                    value = float(got_fields.group(group))
                    self.assertAlmostEqual(value / speed[key], 1.0, delta=5e-3)
                # CRC32 goes on from each key's first changed square
                self.assertEqual(bool(got_fields.group(5)), speed["resumed"])
                self.assertEqual(speed["resumed"], speed["hash"] == "CRC32")
        self.assertEqual(len(shown), 7 + len(document["speeds"]))

    def test_json_names_padded_to_the_longest(self):
        # made up: a name longer than the lab's 20 characters pads the
        # others to its width, in the verdicts, across seeds and speeds
        long_name = "libmyhash:my_long_hash@7"
        names = [long_name, "XXH3-64@0"]
        document = {
            "provenance": {"program": "leaptrail-lab", "level": 0.01,
                           "hashes": [{"name": n, "origin": "o"}
                                      for n in names]},
            "reports": [{"tours": 1000, "hash": n, "bits": 16, "max": 2,
                         "at_max": 6, "free": 64542} for n in names],
            "verdicts": [{"hash": n, "distinguishable": False,
                          "figure": "max_low", "p": 1.0, "log2p": 0.0,
                          "at_tours": 1000} for n in names],
            "across_seeds": [{"hash": "XXH3-64", "seeds": 3, "flagged": 2,
                              "distinguishable": True,
                              "most_extreme": "XXH3-64@2",
                              "p": 0.0012345678901, "log2p": 9.66}],
            "speeds": [{"hash": n, "ns_per_key": 123.456,
                        "ns_per_key_p10": 0.0123456, "ns_per_key_p90": None}
                       for n in names],
            "end": {"tours": 1000, "interrupted": False}}
        result = run_script([], stdin_text=json.dumps(document))
        self.assertEqual(result.returncode, 0, result.stderr)
        pad = " " * (len(long_name) - len("XXH3-64@0"))
        self.assertEqual(after_table(result.stdout)[2:], [
            long_name + " indistinguishable from an ideal random hash (most "
            "extreme: max_low, p = 1)",
            "XXH3-64@0" + pad + " indistinguishable from an ideal random "
            "hash (most extreme: max_low, p = 1)",
            "XXH3-64" + pad + "   across 3 seeds: distinguishable from an "
            "ideal random hash (flagged under 2 of 3 seeds; most extreme: "
            "XXH3-64@2, p = 0.00123456789)",
            lab_comments.SPEED_HEAD,
            "speed " + long_name + " 123 (0.0123 to nan)",
            "speed XXH3-64@0" + pad + " 123 (0.0123 to nan)"])

    def test_the_words_of_the_lab_before_and_now(self):
        # the lab's earlier versions said "told apart under K"; a count of
        # seeds other than the line's own is no line of the lab's
        text = read_fixture(FORMS["csv"])
        now = "(flagged under 0 of 2 seeds; "
        self.assertIn(now, text)
        for words, shown in ((now, True), ("(told apart under 0; ", True),
                             ("(flagged under 0 of 3 seeds; ", False),
                             ("(flagged under 0; ", False)):
            with self.subTest(words=words):
                result = run_script([], stdin_text=text.replace(now, words))
                self.assertEqual(result.returncode, 0, result.stderr)
                across = [line for line in after_table(result.stdout)
                          if " across 2 seeds: " in line]
                self.assertEqual(across, [
                    "XXH3-64              across 2 seeds: indistinguishable "
                    "from an ideal random hash " + words + "most extreme: "
                    "XXH3-64@0, p = 1)"] if shown else [])

    def test_a_run_without_them_shows_none(self):
        for path in ("lab_a8_3000.csv", "lab_a8_3000.json",
                     "lab_xxh3_bits8.csv"):
            with self.subTest(path=path):
                shown = after_table(run_script([fixture(path)]).stdout)
                self.assertFalse([line for line in shown
                                  if " across " in line
                                  or line.startswith("speed")])

    def test_cut_short(self):
        text = read_fixture(FORMS["report"])
        lines = text.splitlines(keepends=True)
        head = next(i for i, line in enumerate(lines)
                    if line.startswith("# " + lab_comments.SPEED_HEAD))
        last = lines[-1].rstrip("\n")
        self.assertTrue(last.endswith(", resumed"), last)
        cases = (
            # (input, how many of the lab's lines after its verdict)
            ("".join(lines[:head]), 1),            # the line across seeds
            ("".join(lines[:head + 1]), 1),        # a head alone is not kept
            ("".join(lines[:head + 2]), 3),
            ("".join(lines[:head + 2]) + lines[head + 2][:30], 3),
            # cut before its ", resumed": not a whole line yet
            ("".join(lines[:-1]) + last[:-len(", resumed")], 4),
            ("".join(lines[:-1]) + last, 5),       # whole but its newline
        )
        for cut, after in cases:
            with self.subTest(lines=cut.count("\n"), after=after):
                result = run_script([], stdin_text=cut)
                self.assertEqual(result.returncode, 0, result.stderr)
                shown = after_table(result.stdout)
                self.assertEqual(shown[0], LAB_VERDICT_SOURCE)
                self.assertEqual(shown[5:], lab_lines_from(
                    text, "verdict after ")[4:4 + after])


if __name__ == "__main__":
    unittest.main()
