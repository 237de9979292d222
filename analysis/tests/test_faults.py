"""Faults a careful user meets: output that cannot be written, inputs past
every limit, usage errors, inputs cut short.  Each ends in one line on
standard error and the documented status, never a Traceback."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import support
from support import REAL_LINES, fixture, run_script, table_rows
from leaptrail_analyze import cli
from test_lab_verdict import CSV_TEXT, small_document

FOUR = fixture("four_reports.txt")
JSON_TEXT = support.read_fixture("lab_a8_3000.json")
ENV = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def one_line(test, stderr, *words):
    test.assertNotIn("Traceback", stderr)
    test.assertEqual(len(stderr.splitlines()), 1, stderr)
    test.assertLess(len(stderr), 400, "the line quotes too much")
    for w in words:
        test.assertIn(w, stderr)


class OutputFaultTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="leaptrail-out-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_full_standard_output(self):
        for args in ([FOUR], ["--csv", FOUR], [FOUR, FOUR]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                result = subprocess.run([support.SCRIPT] + args, stdout=full,
                                        stderr=subprocess.PIPE, text=True,
                                        timeout=120, env=ENV)
                self.assertEqual(result.returncode, cli.OUTPUT_FAILED)
                one_line(self, result.stderr, "cannot write standard output",
                         "No space left on device")

    def test_closed_standard_output(self):
        result = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$1" >&-',
                                 support.SCRIPT, FOUR],
                                stderr=subprocess.PIPE, text=True,
                                timeout=120, env=ENV)
        self.assertEqual(result.returncode, 74)
        one_line(self, result.stderr, "cannot write standard output")

    def test_help_and_version_to_a_full_or_closed_output(self):
        for option in ("--help", "--version"):
            with self.subTest(option=option, output="full"), \
                    open("/dev/full", "w") as full:
                result = subprocess.run([support.SCRIPT, option], stdout=full,
                                        stderr=subprocess.PIPE, text=True,
                                        timeout=120, env=ENV)
                self.assertEqual(result.returncode, cli.OUTPUT_FAILED)
                one_line(self, result.stderr, "cannot write standard output",
                         "No space left on device")
            with self.subTest(option=option, output="closed"):
                result = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$1" >&-',
                                         support.SCRIPT, option],
                                        stderr=subprocess.PIPE, text=True,
                                        timeout=120, env=ENV)
                self.assertEqual(result.returncode, cli.OUTPUT_FAILED)
                one_line(self, result.stderr, "cannot write standard output")

    @support.needs_matplotlib
    def test_plot_still_drawn_when_standard_output_fails(self):
        out = os.path.join(self.dir, "run.svg")
        with open("/dev/full", "w") as full:
            result = subprocess.run([support.SCRIPT, FOUR, "--plot", out],
                                    stdout=full, stderr=subprocess.PIPE,
                                    text=True, timeout=120, env=ENV)
        self.assertEqual(result.returncode, 74)
        one_line(self, result.stderr, "cannot write standard output")
        self.assertGreater(os.path.getsize(out), 1000)

    @support.needs_matplotlib
    def test_plot_file_that_refuses_its_bytes(self):
        # a path that opens but whose writes fail, in every format
        for ext in (".png", ".svg", ".pdf"):
            path = os.path.join(self.dir, "full" + ext)
            os.symlink("/dev/full", path)
            with self.subTest(ext=ext):
                result = run_script([FOUR, "--plot", path])
                self.assertEqual(result.returncode, 2)
                one_line(self, result.stderr, "cannot write plot", path,
                         "No space left on device")
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), 4)


class InputLimitTest(unittest.TestCase):

    def test_limits(self):
        header = "tours,hash,bits,max,at_max,free\n"
        good = "1000,h,16,2,6,64542\n"
        huge = "1" + "0" * 400
        deep = ('{"reports": [' + "[" * 200_000 + "]" * 200_000 + "]}")
        cases = (
            # (name, input, words, line named, rows still shown)
            ("CSV field of 200,000 bytes",
             header + good + "2000," + "h" * 200_000 + ",16,2,6,64542\n",
             "a field longer than 128 KiB", "line 3", 1),
            ("JSON nested 200,000 deep", deep, "nested more than", None, 0),
            ("CSV tours of 10^400", header + good
             + "%s,h,16,2,6,64542\n" % huge, "401 digits", "line 3", 1),
            ("JSON tours of 10^400",
             '{"reports": [{"tours": %s, "hash": "h", "bits": 16, "max": 2,'
             ' "at_max": 6, "free": 64542}]}' % huge, "401 digits",
             "reports[0]", 0),
            ("CSV tours past 64 bits", header + "%d,h,16,2,6,64542\n"
             % 2 ** 64, "more than a 64-bit count", "line 2", 0),
        )
        for name, text, words, where, shown in cases:
            with self.subTest(name=name):
                result = run_script([], stdin_text=text, timeout=60)
                self.assertEqual(result.returncode, 2)
                one_line(self, result.stderr, words, *([where] if where
                                                       else []))
                _, rows = table_rows(result.stdout) if shown else (0, [])
                self.assertEqual(len(rows), shown)

    def test_control_byte_in_a_name_is_refused(self):
        bad = REAL_LINES[3].replace("CRC32    ", "CRC\x0132   ")
        csv_text = ("tours,hash,bits,max,at_max,free\n1000,h,16,2,6,64542\n"
                    "1000,h\x1b,16,2,6,64542\n")
        for name, text, line, shown in (
                ("report line", "\n".join(REAL_LINES[:3] + [bad]) + "\n",
                 "line 4", 3),
                ("lab CSV", csv_text, "line 3", 1)):
            with self.subTest(name=name):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2)
                one_line(self, result.stderr, line, "control character")
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), shown)


def lab_document():
    """A whole document of the lab's, small, with one of each of its
    sections: a report with a figure, a row of the second reading, a
    verdict, one across seeds, a speed and the end."""
    figure = {"figure": "max_low", "measured": 2.0, "expected": 2.04,
              "p": 0.73, "log2p": 0.46}
    base = small_document(
        "h", {"distinguishable": False, "figure": "max_low", "p": 0.73,
              "log2p": 0.46, "at_tours": 1000, "first_flag_tours": 0},
        {"tours": 1000, "interrupted": False}, level=0.01)
    base["provenance"].update(tours=1000, bits=16, every=1000)
    base["provenance"]["speeds_alone"] = {
        "keys": 4096, "from": "A8", "rounds": 9, "processor": 0,
        "hashes": [{"hash": "h", "ns_per_key": 9.5, "ns_per_key_low": 9.4,
                    "ns_per_key_high": 9.8, "rounds": 9, "keys": 4096}]}
    base["reports"][0].update(max_high=2, at_max_high=8, free_high=64544,
                              collisions=0, neighbours=0)
    base["reports"][0]["figures"] = [dict(figure, applicable=True)]
    return {
        "provenance": base["provenance"], "reports": base["reports"],
        "full_width": [{"tours": 1000, "hash": "h", "width": 64,
                        "figures": [dict(figure, figure="collisions_full")]}],
        "full_width_notes": [], "verdicts": base["verdicts"],
        "across_seeds": [{"hash": "h", "seeds": 2, "flagged": 0,
                          "distinguishable": False, "most_extreme": "h",
                          "p": 0.5, "log2p": 1.0}],
        "speeds": [{"hash": "h", "ns_per_key": 9.5, "ns_per_key_p10": 9.4,
                    "ns_per_key_p90": 9.8}],
        "end": base["end"]}


def with_literal(document, place, literal):
    """The document's JSON text with the value at `place` (its keys and
    indexes) written as `literal`: JSON's own text, or numbers a JSON
    library reads but the lab never writes (NaN, 1e400)."""
    document = json.loads(json.dumps(document))
    holder = document
    for key in place[:-1]:
        holder = holder[key]
    holder[place[-1]] = "@literal@"
    return json.dumps(document).replace('"@literal@"', literal)


_BIG = str(2 ** 64)
_ALONE = ("provenance", "speeds_alone")
_TIMED = _ALONE + ("hashes", 0)
_FIGURE = ("reports", 0, "figures", 0)
_AT = "reports[0].figures[0]: "
# (place, as written, the words of the line): each a number of the lab's
# JSON out of its range, or of a kind the lab never writes there
JSON_OUT_OF_RANGE = (
    (("provenance", "level"), "1e400", "provenance: level"),
    (("provenance", "level"), "NaN", "provenance: level"),
    (("provenance", "level"), "1", "provenance: level"),
    (("provenance", "tours"), _BIG, "provenance: tours"),
    # a string is no JSON number, whatever it says
    (("provenance", "tours"), '"1000"', "provenance: tours"),
    (("provenance", "level"), '"0.5"', "provenance: level"),
    (("reports", 0, "tours"), '"1000"', "reports[0]: tours"),
    (("end", "tours"), '"1000"', "end: tours"),
    # the bits a table can have, as in the lab's text formats
    (("provenance", "bits"), "0", "provenance: bits 0 is out of range"),
    (("provenance", "bits"), "63", "provenance: bits 63 is out"),
    (("provenance", "bits"), "99999", "provenance: bits 99999 is out"),
    (("reports", 0, "max_high"), '"abc"', "reports[0]: max_high"),
    (("reports", 0, "at_max_high"), "NaN", "reports[0]: at_max_high"),
    (("reports", 0, "free_high"), "-1", "reports[0]: free_high -1"),
    (("reports", 0, "collisions"), _BIG, "reports[0]: collisions"),
    (("reports", 0, "neighbours"), "null", "reports[0]: neighbours"),
    (_ALONE, "[]", "provenance.speeds_alone is not"),
    (_ALONE + ("from",), "1", "provenance.speeds_alone is not"),
    (_ALONE + ("keys",), "-1", "provenance.speeds_alone: keys -1"),
    (_ALONE + ("rounds",), '"9"', "provenance.speeds_alone: rounds"),
    (_ALONE + ("processor",), "1.5",
     "provenance.speeds_alone: processor"),
    (_ALONE + ("hashes",), "{}", "provenance.speeds_alone is not"),
    (_ALONE + ("hashes", 0), "[]",
     "provenance.speeds_alone.hashes[0] is not"),
    (_TIMED + ("hash",), "null",
     "provenance.speeds_alone.hashes[0] is not"),
    (_TIMED + ("ns_per_key",), "NaN",
     "provenance.speeds_alone.hashes[0]: ns_per_key"),
    (_TIMED + ("ns_per_key_low",), '"fast"',
     "provenance.speeds_alone.hashes[0]: ns_per_key_low"),
    (_TIMED + ("ns_per_key_high",), "1e400",
     "provenance.speeds_alone.hashes[0]: ns_per_key_high"),
    (_TIMED + ("rounds",), "-1",
     "provenance.speeds_alone.hashes[0]: rounds"),
    (_TIMED + ("keys",), "4096.5",
     "provenance.speeds_alone.hashes[0]: keys"),
    (_FIGURE + ("p",), "1e400", _AT + "max_low_p"),
    (_FIGURE + ("p",), "NaN", _AT + "max_low_p"),
    (_FIGURE + ("log2p",), "1e400", _AT + "max_low_log2p"),
    (_FIGURE + ("log2p",), "NaN", _AT + "max_low_log2p"),
    (_FIGURE + ("measured",), "NaN", _AT + "max_low_measured"),
    (_FIGURE + ("measured",), "1e400", _AT + "max_low_measured"),
    (_FIGURE + ("expected",), "-Infinity", _AT + "max_low_expected"),
    (_FIGURE + ("expected",), "1" + "0" * 400, _AT + "max_low_expected"),
    (("reports", 0, "free"), "NaN", "reports[0]: free"),
    (("reports", 0, "tours"), "1e400", "reports[0]: tours"),
    (("full_width", 0, "tours"), _BIG, "full_width[0]: tours"),
    (("full_width", 0, "figures", 0, "measured"), "NaN",
     "full_width[0].figures[0]: collisions_full_measured"),
    (("verdicts", 0, "p"), "1e400", "verdicts[0]: p"),
    (("verdicts", 0, "p"), "-1", "verdicts[0]: p"),
    (("verdicts", 0, "p"), "NaN", "verdicts[0]: p"),
    (("verdicts", 0, "p"), "null", "verdicts[0]: p"),
    (("verdicts", 0, "p"), "2", "verdicts[0]: p"),
    (("verdicts", 0, "log2p"), "NaN", "verdicts[0]: log2p"),
    (("verdicts", 0, "log2p"), "-1", "verdicts[0]: log2p"),
    (("verdicts", 0, "log2p"), "1e400", "verdicts[0]: log2p"),
    (("verdicts", 0, "at_tours"), _BIG, "verdicts[0]: at_tours"),
    (("verdicts", 0, "at_tours"), "-1", "verdicts[0]: at_tours"),
    (("verdicts", 0, "first_flag_tours"), _BIG,
     "verdicts[0]: first_flag_tours"),
    (("across_seeds", 0, "p"), "1e400", "across_seeds[0]: p"),
    (("across_seeds", 0, "p"), "null", "across_seeds[0]: p"),
    (("across_seeds", 0, "p"), "NaN", "across_seeds[0]: p"),
    (("across_seeds", 0, "seeds"), _BIG, "across_seeds[0]: seeds"),
    (("across_seeds", 0, "flagged"), "-1", "across_seeds[0]: flagged"),
    (("speeds", 0, "ns_per_key"), "NaN", "speeds[0]: ns_per_key"),
    (("speeds", 0, "ns_per_key_p90"), "1e400",
     "speeds[0]: ns_per_key_p90"),
    (("end", "tours"), "NaN", "end: tours"),
    (("end", "tours"), _BIG, "end: tours"),
)


class LabNumberRangeTest(unittest.TestCase):
    """Each number of the lab's within its range: a p a finite number from
    0 to 1, a -log2 p finite and not negative (null for a p of 0), a count
    a whole number within 64 bits, a measured or expected value or a speed
    finite (null where the lab has none), the level strictly between 0 and
    1.  Anything else is one line naming the place, and status 2."""

    def test_the_document_as_it_stands_reads(self):
        # whole as it stands: each case of JSON_OUT_OF_RANGE fails by its
        # one number
        result = run_script([], stdin_text=json.dumps(lab_document()))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn("h                    across 2 seeds", result.stdout)

    def test_an_older_labs_document_reads(self):
        # as an older lab writes it: no timing alone, no counts of the high
        # bits, collisions or neighbours
        older = lab_document()
        del older["provenance"]["speeds_alone"]
        for key in ("max_high", "at_max_high", "free_high", "collisions",
                    "neighbours"):
            del older["reports"][0][key]
        result = run_script([], stdin_text=json.dumps(older))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_json_numbers_out_of_range(self):
        document = lab_document()
        for place, literal, words in JSON_OUT_OF_RANGE:
            with self.subTest(place=place, literal=literal):
                text = with_literal(document, place, literal)
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2, result.stdout)
                one_line(self, result.stderr, "standard input: " + words)

    def test_lab_text_out_of_range(self):
        lines = CSV_TEXT.splitlines(keepends=True)
        at = next(i for i, line in enumerate(lines)
                  if line.startswith("tours,"))
        header = lines[at].rstrip("\n").split(",")
        row = lines[at + 1].rstrip("\n").split(",")

        def with_cell(name, value):
            cells = list(row)
            cells[header.index(name)] = value
            return "".join(lines[:at + 1]) + ",".join(cells) + "\n"

        report = support.read_fixture("lab_a8_3000_report.txt")
        arabic_one = "\u0661"
        cell = "is not a number (digits 0-9 with an optional -, point and"
        count = "is not a whole number (digits 0-9 alone)"
        cases = (
            # (input, the line named, the words of the line)
            (with_cell("max_low_measured", "1e400"), "line 8",
             "max_low_measured '1e400' is not a finite number"),
            (with_cell("max_low_expected", "-1e999"), "line 8",
             "max_low_expected '-1e999' is not a finite number"),
            (with_cell("max_low_p", "1e400"), "line 8", "max_low_p"),
            (with_cell("max_low_log2p", "nan"), "line 8", "max_low_log2p"),
            (CSV_TEXT.replace("level 0.01\n", "level nan\n", 1), "line 3",
             "strictly between 0 and 1"),
            (CSV_TEXT.replace("level 0.01\n", "level 1e400\n", 1), "line 3",
             "strictly between 0 and 1"),
            (report.replace("level 0.01\n", "level 0\n", 1), "line 3",
             "strictly between 0 and 1"),
            (report.replace("bits 16,", "bits 63,", 1), "line 3",
             "bits 63 is out of range"),
            (CSV_TEXT.replace("tours 3,000,", "tours %s," % format(
                2 ** 64, ","), 1), "line 3", "more than a 64-bit count"),
            # a cell holds the number alone, in the digits 0 to 9
            (with_cell("max_low_measured", arabic_one), "line 8",
             "max_low_measured '%s' %s" % (arabic_one, cell)),
            (with_cell("max_low_expected", " 2.0"), "line 8",
             "max_low_expected ' 2.0' " + cell),
            (with_cell("max_low_p", "0.5 "), "line 8", "max_low_p '0.5 ' "
             + cell),
            (with_cell("tours", " 1000"), "line 8", "tours ' 1000' " + count),
            (with_cell("max_high", "abc"), "line 8", "max_high 'abc' " + count),
            (with_cell("at_max_high", "NaN"), "line 8",
             "at_max_high 'NaN' " + count),
            (with_cell("free_high", "-1"), "line 8", "free_high -1 is out"),
            (with_cell("collisions", arabic_one), "line 8", "collisions"),
            (with_cell("neighbours", ""), "line 8", "neighbours '' " + count),
            ("\n".join(REAL_LINES[:3] + [REAL_LINES[3].replace(
                "= 000,004", "= 000,00" + arabic_one)]) + "\n", "line 4",
             "MAXcollisionsAtSomeSlots '000,00%s' is not a number"
             % arabic_one),
        )
        for text, line, words in cases:
            with self.subTest(words=words, line=line):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2, result.stdout)
                one_line(self, result.stderr, "standard input " + line,
                         words)


class UsageTest(unittest.TestCase):

    def test_usage_errors_are_one_line(self):
        for args in (["--bogus", FOUR], ["--level", "2", FOUR], ["--plot"],
                     ["--runs", "x", FOUR], ["--csv=3", FOUR]):
            with self.subTest(args=args):
                result = run_script(args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                one_line(self, result.stderr, "leaptrail-analyze: ",
                         "--help")

    def test_level_strictly_between_0_and_1(self):
        for level in ("nan", "-nan", "inf", "1e400", "0", "1", "-0.5", "x"):
            with self.subTest(level=level):
                result = run_script(["--level=" + level, FOUR])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                one_line(self, result.stderr, "--level",
                         "a number strictly between 0 and 1", "--help")

    def test_help_still_whole(self):
        result = run_script(["--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("exit status", result.stdout)


class TruncatedJsonTest(unittest.TestCase):
    """A JSON document cut short yields every whole report before the cut,
    however it is laid out, as a CSV cut short does."""

    def test_a_pretty_printed_document_cut_anywhere(self):
        document = json.loads(JSON_TEXT)
        text = json.dumps(document, indent=2)
        reports = document["reports"]
        # where each report's text ends in the pretty document
        ends, at = [], text.index('"reports"')
        for r in reports:
            shown = json.dumps(r, indent=2).replace("\n", "\n    ")
            at = text.index(shown, at) + len(shown)
            ends.append(at)
        for cut in sorted({ends[0] - 10, ends[1] + 5, ends[2] - 1,
                           ends[3] + 2, ends[5] - 30, len(text) - 3}):
            whole = sum(end <= cut for end in ends)
            with self.subTest(cut=cut, whole=whole):
                result = run_script([], stdin_text=text[:cut])
                self.assertNotIn("not valid JSON", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                if whole:
                    _, rows = table_rows(result.stdout)
                    self.assertEqual(len(rows), whole)
                self.assertIn(result.returncode, (0, 2))
                self.assertEqual(len(result.stderr.splitlines()),
                                 0 if result.returncode == 0 else 1)

    def test_broken_pretty_json_is_still_an_error(self):
        text = json.dumps(json.loads(JSON_TEXT), indent=2)
        broken = text.replace('"hash"', "hash", 1)
        result = run_script([], stdin_text=broken)
        self.assertEqual(result.returncode, 2)
        one_line(self, result.stderr, "not valid JSON")


if __name__ == "__main__":
    unittest.main()
