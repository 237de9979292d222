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
import leaptrail_analyze as la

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
                self.assertEqual(result.returncode, la.OUTPUT_FAILED)
                one_line(self, result.stderr, "cannot write standard output",
                         "No space left on device")

    def test_closed_standard_output(self):
        result = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$1" >&-',
                                 support.SCRIPT, FOUR],
                                stderr=subprocess.PIPE, text=True,
                                timeout=120, env=ENV)
        self.assertEqual(result.returncode, 74)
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
            piece = json.dumps(r, indent=2).replace("\n", "\n    ")
            at = text.index(piece, at) + len(piece)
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
