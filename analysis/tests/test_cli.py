"""The command as a user runs it: table, CSV, plot, errors, install."""

import contextlib
import csv
import io
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
from decimal import Decimal, getcontext

import support
from support import REAL_LINES, fixture, run_script, table_rows
import leaptrail_stats as stats
from leaptrail_analyze import cli, plots, tables
from leaptrail_analyze.readers import leaptrail

M = 1 << 27
FOUR = fixture("four_reports.txt")
FULL = fixture("crafted_full_run.txt")


def reference_deviation(free, n):
    getcontext().prec = 60
    m = Decimal(M)
    mean = m * (1 - 1 / m) ** n
    var = mean + m * (m - 1) * (1 - 2 / m) ** n - mean * mean
    return float((free - mean) / var.sqrt())


class TableTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.result = run_script([FOUR])

    def test_succeeds_quietly(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")

    def test_one_aligned_row_per_report_line(self):
        header, rows = table_rows(self.result.stdout)
        self.assertEqual(header, [name for name, _, _ in tables._COLUMNS])
        self.assertEqual([row[:4] for row in rows], [
            ["FNV1A_Velmora", "1,000,000", "3", "7"],
            ["CRC32", "1,000,000", "3", "12"],
            ["FNV1A_Velmora", "2,000,000", "3", "69"],
            ["CRC32", "2,000,000", "4", "1"]])
        table = self.result.stdout.split("\n\n")[0]
        widths = {len(line) for line in table.splitlines()}
        self.assertEqual(len(widths), 1, "columns are not aligned")

    def test_ideal_figures_in_each_row(self):
        _, rows = table_rows(self.result.stdout)
        col = {name: i for i, (name, _, _) in
               enumerate(tables._COLUMNS)}
        self.assertEqual([r[col["ideal@c"]] for r in rows],
                         ["9.18", "9.18", "72.92", "0.27"])
        self.assertEqual([r[col["ideal free"]] for r in rows],
                         ["133,221,444", "133,221,444",
                          "132,232,555", "132,232,555"])
        self.assertEqual([r[col["free"]] for r in rows],
                         ["133,221,361", "133,221,529",
                          "132,232,552", "132,232,555"])
        for row, (free, n) in zip(rows, ((133_221_361, 1_000_000),
                                         (133_221_529, 1_000_000),
                                         (132_232_552, 2_000_000),
                                         (132_232_555, 2_000_000))):
            with self.subTest(row=row):
                self.assertAlmostEqual(float(row[col["dev(sd)"]]),
                                       reference_deviation(free, n),
                                       delta=0.005)
        # c = 3 after 10^6 keys is all but certain; c = 4 after 2 * 10^6
        # keys happens about one run in four.
        self.assertTrue(rows[0][col["P(max>=c)"]].startswith("1-1.0"))
        self.assertAlmostEqual(float(rows[3][col["P(max>=c)"]]),
                               math.exp(stats.log_max_at_least(2_000_000, M,
                                                               4)),
                               delta=5e-5)

    def test_standard_input_and_dash_read_the_same(self):
        with open(FOUR, encoding="utf-8") as f:
            text = f.read()
        for args in ([], ["-"]):
            with self.subTest(args=args):
                result = run_script(args, stdin_text=text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, self.result.stdout)

    def test_full_run_skips_other_lines(self):
        result = run_script([FULL])
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = table_rows(result.stdout)
        self.assertEqual(len(rows), 6)
        self.assertEqual(rows[-1][8], "131,251,007")


class CsvTest(unittest.TestCase):

    def test_header_and_rows_match_the_figures(self):
        result = run_script(["--csv", FOUR])
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = support.csv_records(result.stdout)
        self.assertEqual(tuple(rows[0]), tables.CSV_HEADER)
        self.assertEqual(len(rows), 5)
        records = [dict(zip(rows[0], r)) for r in rows[1:]]
        self.assertEqual([r["hash"] for r in records],
                         ["FNV1A_Velmora", "CRC32"] * 2)
        last = records[3]
        self.assertEqual((last["tours"], last["max_count"],
                          last["slots_at_max"], last["free_slots"]),
                         ("2000000", "4", "1", "132232555"))
        self.assertAlmostEqual(float(last["ideal_slots_at_max"]),
                               stats.expected_slots_with(2_000_000, M, 4),
                               places=5)
        for r in records:
            with self.subTest(row=r):
                self.assertAlmostEqual(
                    float(r["ideal_p_max_at_least"])
                    + float(r["ideal_p_max_below"]), 1.0, places=9)
                self.assertAlmostEqual(
                    float(r["free_deviation_sd"]),
                    reference_deviation(int(r["free_slots"]), int(r["tours"])),
                    places=3)
                self.assertAlmostEqual(
                    (int(r["free_slots"]) - float(r["ideal_free_slots"]))
                    / float(r["ideal_free_sd"]),
                    float(r["free_deviation_sd"]), places=3)


class OptionRangeTest(unittest.TestCase):
    """Each option with a value takes it at the ends of its range and
    refuses it just past them, in one line of its own words."""

    HINT = (" (usage: leaptrail-analyze [OPTION ...] [FILE ...]; --help for "
            "the rest)\n")
    TAKEN = (("--runs", "100", 100), ("--runs", "12345", 12345),
             ("--seed", "0", 0), ("--bits", "1", 1), ("--bits", "62", 62),
             ("--level", "0.5", 0.5), ("--level", "1e-300", 1e-300))
    REFUSED = (
        ("--runs", "99", "argument --runs: runs must be a whole number of "
         "at least 100: '99'"),
        ("--runs", "1e3", "argument --runs: runs must be a whole number of "
         "at least 100: '1e3'"),
        ("--seed", "-1", "argument --seed: seed must be a whole number, 0 "
         "or more: '-1'"),
        ("--seed", "x", "argument --seed: seed must be a whole number, 0 "
         "or more: 'x'"),
        ("--bits", "0", "argument --bits: bits must be a whole number from "
         "1 to 62: '0'"),
        ("--bits", "63", "argument --bits: bits must be a whole number from "
         "1 to 62: '63'"),
        ("--level", "1", "--level '1' is not a number strictly between 0 "
         "and 1"),
        ("--level", "0", "--level '0' is not a number strictly between 0 "
         "and 1"),
    )

    def parse(self, option, value):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            try:
                args = cli.build_parser().parse_args([option, value])
            except SystemExit as e:
                return None, e.code, err.getvalue()
        return args, None, err.getvalue()

    def test_values_at_the_ends_are_taken(self):
        for option, value, taken in self.TAKEN:
            with self.subTest(option=option, value=value):
                args, code, err = self.parse(option, value)
                self.assertEqual((code, err), (None, ""))
                self.assertEqual(getattr(args, option[2:]), taken)

    def test_values_past_the_ends_are_refused(self):
        for option, value, words in self.REFUSED:
            with self.subTest(option=option, value=value):
                args, code, err = self.parse(option, value)
                self.assertEqual(code, 2)
                self.assertEqual(err, "leaptrail-analyze: " + words
                                 + self.HINT)


class BadInputTest(unittest.TestCase):

    FNV_1M, CRC_1M, FNV_2M, CRC_2M = REAL_LINES

    def test_bad_inputs_name_the_line_and_exit_2(self):
        # (input, line number named, words in the message, rows still printed)
        cut = self.CRC_2M[:len(self.CRC_2M) - 5]
        bad_free = self.CRC_1M.replace("0,133,221,529", "0,133,2?1,529")
        cases = (
            ("\n".join(REAL_LINES[:3] + [cut]), 4, cut,
             "truncated report line", 3),
            ("banner\n%s\n%s\n%s\n" % (self.FNV_1M, bad_free, self.FNV_2M), 3,
             bad_free, "HASHfreeSLOTS '0,133,2?1,529' is not a number", 1),
            ("%s\nFNV1A_Vel" % self.FNV_1M, 2, "FNV1A_Vel",
             "truncated report line", 1),
        )
        for text, number, named, words, printed in cases:
            with self.subTest(named=named):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2)
                message = result.stderr.strip()
                self.assertEqual(len(message.splitlines()), 1, message)
                self.assertIn("line %d" % number, message)
                self.assertIn(repr(named), message)
                self.assertIn(words, message)
                self.assertNotIn("Traceback", message)
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), printed)

    def test_no_report_line(self):
        for text in ("", "Leaptrail_z8uded_Velmora, subrevision A\n"):
            with self.subTest(text=text):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn("no report line", result.stderr)

    def test_unknown_option_and_missing_file(self):
        result = run_script(["--bogus", FOUR])
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: leaptrail-analyze", result.stderr)
        self.assertEqual(result.stdout, "")
        result = run_script([os.path.join(support.TESTS, "no-such-run.txt")])
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_closed_pipe_is_not_an_error(self):
        # Leaptrail's own output, whatever its counts
        lines = [leaptrail.BANNER]
        for i in range(1, 3001):
            lines.append(self.FNV_1M.replace(
                "0,001,000,000", "0,%03d,%03d,000" % divmod(i, 1000)))
        source = tempfile.TemporaryFile("w+")
        self.addCleanup(source.close)
        source.write("\n".join(lines) + "\n")
        source.seek(0)
        proc = subprocess.Popen([support.SCRIPT], stdin=source,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(proc.wait(timeout=120), 0, err)
        self.assertNotIn("Traceback", err)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("not a PNG: %r" % head[:16])
    return struct.unpack(">II", head[16:24])


class PlotTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="leaptrail-plot-")
        self.addCleanup(shutil.rmtree, self.dir)

    @support.needs_matplotlib
    def test_png_has_the_figure_size(self):
        out = os.path.join(self.dir, "run.png")
        result = run_script([FULL, "--plot", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_size(out),
                         (round(plots.PLOT_WIDTH_IN * plots.PLOT_DPI),
                          round(plots.PLOT_HEIGHT_IN * plots.PLOT_DPI)))
        _, rows = table_rows(result.stdout)
        self.assertEqual(len(rows), 6)

    @support.needs_matplotlib
    def test_svg_has_size_axes_and_legend(self):
        out = os.path.join(self.dir, "run.svg")
        text = support.read_fixture("crafted_full_run.txt")
        result = run_script(["--csv", "--plot", out], stdin_text=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(out).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(root.get("width"),
                         "%gpt" % (plots.PLOT_WIDTH_IN * 72))
        self.assertEqual(root.get("height"),
                         "%gpt" % (plots.PLOT_HEIGHT_IN * 72))
        text = " ".join(t.strip() for t in root.itertext())
        for words in ("FNV1A_Velmora", "CRC32", "tours hashed",
                      "free slots: -log2 p", "-log2 P(max >= c)",
                      "level 0.01 at one look (-log2 p = 6.6)",
                      "standard input, KT to be hashed = 0,003,000,000",
                      "3 million"):
            with self.subTest(words=words):
                self.assertIn(words, text)

    @support.needs_matplotlib
    def test_plot_of_what_was_read_before_a_bad_line(self):
        out = os.path.join(self.dir, "partial.png")
        text = "\n".join(REAL_LINES) + "\n" + REAL_LINES[0][:50]
        result = run_script(["--plot", out], stdin_text=text)
        self.assertEqual(result.returncode, 2)
        self.assertIn("line 5", result.stderr)
        self.assertEqual(png_size(out)[0],
                         plots.PLOT_WIDTH_IN * plots.PLOT_DPI)

    def test_unwritable_or_unknown_plot_paths(self):
        a_file = os.path.join(self.dir, "plain.txt")
        open(a_file, "w").close()
        cases = [
            (os.path.join(self.dir, "missing", "run.png"), "no directory"),
            (os.path.join(a_file, "run.png"), "no directory"),
            (self._directory_named("taken.png"), "is a directory"),
            (os.path.join(self.dir, "run.jpg"), ".png, .pdf or .svg"),
        ]
        if os.path.isdir("/proc") and support.HAVE_MATPLOTLIB:
            # The directory exists but refuses new files, so this fails only
            # when the figure is saved.
            cases.append(("/proc/leaptrail-analyze-plot.png", "cannot write"))
        for path, words in cases:
            with self.subTest(path=path):
                result = run_script([FOUR, "--plot", path])
                self.assertEqual(result.returncode, 2)
                self.assertIn(words, result.stderr)
                self.assertIn(path, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def _directory_named(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        return path


class WithoutMatplotlibTest(unittest.TestCase):
    """The table must not need matplotlib; --plot says what to install."""

    PROBE = (
        "import sys\n"
        "sys.dont_write_bytecode = True\n"
        "sys.modules['matplotlib'] = None  # as if it were not installed\n"
        "sys.path.insert(0, %r)\n"
        "from leaptrail_analyze import cli\n"
        "status = cli.main(sys.argv[1:])\n"
        "print('status', status)\n"
    ) % support.ANALYSIS

    def probe(self, *args):
        return subprocess.run(["/usr/bin/python3", "-c", self.PROBE] +
                              list(args), capture_output=True, text=True,
                              timeout=60)

    def test_table_works_and_plot_explains(self):
        result = self.probe(FOUR)
        self.assertIn("status 0", result.stdout)
        self.assertIn("133,221,444", result.stdout)
        result = self.probe(FOUR, "--plot",
                            os.path.join(tempfile.gettempdir(), "x.png"))
        self.assertIn("status 2", result.stdout)
        self.assertIn("python3-matplotlib", result.stderr)


class WithoutTheStatsModuleTest(unittest.TestCase):
    """Without leaptrail_stats the command says what to build or install,
    in one line, and stops with status 2; numpy and scipy it needs no
    more."""

    PROBE = (
        "import runpy, sys\n"
        "sys.dont_write_bytecode = True\n"
        "sys.modules[%r] = None  # as if it were not there\n"
        "sys.argv = ['leaptrail-analyze', %r]\n"
        "runpy.run_path(%r, run_name='__main__')\n")

    def probe(self, module):
        return subprocess.run(
            ["/usr/bin/python3", "-c", self.PROBE % (module, FOUR,
                                                    support.SCRIPT)],
            capture_output=True, text=True, timeout=60)

    def test_names_the_module(self):
        result = self.probe("leaptrail_stats")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertRegex(result.stderr,
                         r"^leaptrail-analyze needs leaptrail_stats, .*: "
                         r"build it .* or install the analyze component\n$")

    def test_runs_without_numpy_or_scipy(self):
        for module in ("numpy", "scipy"):
            with self.subTest(module=module):
                result = self.probe(module)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("verdict", result.stdout)


def copy_stats_module(directory):
    """A copy of leaptrail_stats (the one on the path) in `directory`."""
    shutil.copy2(stats.__file__, directory)
    return os.path.basename(stats.__file__)


class InstalledLayoutTest(unittest.TestCase):
    """bin/leaptrail-analyze finds its package and leaptrail_stats in
    share/leaptrail, also when started through a symbolic link; a link in
    the build tree finds the module beside itself."""

    def test_runs_from_an_installed_tree(self):
        prefix = tempfile.mkdtemp(prefix="leaptrail-prefix-")
        self.addCleanup(shutil.rmtree, prefix)
        os.makedirs(os.path.join(prefix, "bin"))
        share = os.path.join(prefix, "share", "leaptrail")
        os.makedirs(share)
        script = os.path.join(prefix, "bin", "leaptrail-analyze")
        shutil.copy2(support.SCRIPT, script)
        shutil.copytree(support.PACKAGE,
                        os.path.join(share, "leaptrail_analyze"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        module = copy_stats_module(share)
        link = os.path.join(prefix, "elsewhere")
        os.symlink(script, link)
        expected = run_script([FOUR]).stdout
        for command in (script, link):
            with self.subTest(command=command):
                result = run_script([FOUR], script=command, own_path=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
        self.assertEqual(sorted(os.listdir(share)),
                         sorted(["leaptrail_analyze", module]))
        caches = [d for d, _, _ in os.walk(share)
                  if os.path.basename(d) == "__pycache__"]
        self.assertEqual(caches, [], "the command wrote bytecode")

    def test_link_finds_the_module_beside_itself(self):
        # as at the top of the build tree: a link to the source tree's
        # script, the module beside the link, not beside the script
        tree = tempfile.mkdtemp(prefix="leaptrail-build-")
        self.addCleanup(shutil.rmtree, tree)
        link = os.path.join(tree, "leaptrail-analyze")
        os.symlink(support.SCRIPT, link)
        missing = run_script([FOUR], script=link, own_path=True)
        self.assertEqual(missing.returncode, 2)
        self.assertEqual(missing.stdout, "")
        self.assertIn("needs leaptrail_stats, the lab's statistics module, "
                      "beside %s or in " % tree, missing.stderr)
        copy_stats_module(tree)
        result = run_script([FOUR], script=link, own_path=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, run_script([FOUR]).stdout)

    def test_missing_module_is_reported(self):
        prefix = tempfile.mkdtemp(prefix="leaptrail-prefix-")
        self.addCleanup(shutil.rmtree, prefix)
        script = os.path.join(prefix, "leaptrail-analyze")
        shutil.copy2(support.SCRIPT, script)
        result = run_script([FOUR], script=script)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot find leaptrail_analyze/", result.stderr)


if __name__ == "__main__":
    unittest.main()
