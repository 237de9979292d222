"""Whole runs as a user meets them: the summary, counters past ten digits,
two runs in one input, several inputs, the lab's CSV and JSON, Ctrl-C."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import support
from support import REAL_LINES, fixture, report_line, run_script, table_rows
from leaptrail_analyze import cli, plots
from leaptrail_analyze.readers import leaptrail
from leaptrail_analyze.runs import table_size

FOUR = fixture("four_reports.txt")
BANNER = leaptrail.BANNER
B = 1_000_000_000


def tours_column(stdout):
    _, rows = table_rows(stdout)
    return [int(row[1].replace(",", "")) for row in rows]


def lines_at(tours, period_line=None, free=0, deepest=80):
    """Report lines of both hashes at the given counts, as Leaptrail shows
    them (ten digits), with made-up figures of a full table."""
    out = [BANNER]
    if period_line:
        out.append(period_line)
    for n in tours:
        for label in ("FNV1A_Velmora", "CRC32"):
            out.append(report_line(label, n % 10 ** 10, 1, deepest, free))
    return "\n".join(out) + "\n"


class SummaryTest(unittest.TestCase):

    def test_each_hash_gets_its_worst_looks_and_a_verdict(self):
        result = run_script([FOUR])
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = support.summary_part(result.stdout)
        for label in ("FNV1A_Velmora", "CRC32"):
            with self.subTest(label=label):
                self.assertIn("Summary of %s: 2 looks, 1,000,000 to "
                              "2,000,000 tours" % label, summary)
        self.assertEqual(summary.count("free slots     worst at"), 2)
        self.assertEqual(summary.count("deepest count  worst at"), 2)
        # judged with the slots holding it, as the lab judges it, CRC32's
        # deepest count is worst at its 12 slots of 3, not its 1 of 4
        self.assertIn("  deepest count  worst at 1,000,000 tours: 3 in 12 "
                      "slots, p = 0.457 at that look\n", summary)
        self.assertIn("  free slots     worst at 1,000,000 tours: +1.40 sd, "
                      "p = 0.165 at that look\n", summary)
        verdicts = re.findall(r"verdict +(.*)", summary)
        self.assertEqual(len(verdicts), 2)
        for verdict in verdicts:
            self.assertRegex(verdict, r"^indistinguishable from an ideal "
                             r"random hash at the 1% level: corrected p = "
                             r"[0-9.]+ \(its most extreme look, the free "
                             r"slots at 1,000,000 tours\)$")
        # the same p as the lab's verdict over the same looks
        self.assertIn("corrected p = 0.658 (", summary)
        self.assertTrue(summary.endswith(
            "judged on the free slots and the deepest slot alone, which "
            "cannot see a linear hash; `leaptrail-lab --hash "
            "FNV1A_Velmora,CRC32 SQUARE 2000000` judges the same tours on "
            "every figure.\n"), summary)

    def test_level_changes_the_verdict(self):
        # CRC32's free slots at 1,000,000 tours, 1.40 sd out, are a
        # two-in-three event over its looks: at the 90% level they tell the
        # hash apart.
        result = run_script(["--level", "0.9", FOUR])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("CRC32: 2 looks", result.stdout)
        self.assertIn("  verdict        distinguishable from an ideal random "
                      "hash at the 90% level by its free slots at 1,000,000 "
                      "tours: corrected p = 0.658, flagged from 1,000,000 "
                      "tours\n", result.stdout)
        self.assertIn("`leaptrail-lab --hash FNV1A_Velmora,CRC32 --level 0.9 "
                      "SQUARE 2000000`", result.stdout)

    def test_the_lab_command_names_the_run_s_hashes_table_and_tours(self):
        text = (BANNER + "\nHashSizeInBits = 20\n"
                + "\n".join(report_line(label, n, 3, 9, 600_000)
                            for n in (1_000_000, 2_000_000)
                            for label in ("FNV1A_Velmora", "CRC32", "XXH3"))
                + "\n")
        result = run_script(["--level", "0.05"], stdin_text=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("`leaptrail-lab --hash FNV1A_Velmora,CRC32,XXH3 --bits "
                      "20 --level 0.05 SQUARE 2000000` judges the same tours "
                      "on every figure.", result.stdout)

    def test_a_deep_slot_is_flagged_by_its_deepest_count(self):
        text = (report_line("FNV1A_Velmora", 10 ** 6, 1, 9, 133_221_444)
                + "\n" + REAL_LINES[1] + "\n")
        result = run_script([], stdin_text=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout,
                         r"deepest count  worst at 1,000,000 tours: 9 in 1 "
                         r"slot, p = [0-9.e-]+ at that look\n  verdict     "
                         r"   distinguishable from an ideal random hash at "
                         r"the 1% level by its deepest count at 1,000,000 "
                         r"tours: corrected p = [0-9.e-]+, flagged from "
                         r"1,000,000 tours\n")

    def test_runs_and_seed_change_nothing(self):
        plain = run_script([FOUR])
        for args in (["--runs", "500"], ["--seed", "9"],
                     ["--runs", "100", "--seed", "0"]):
            with self.subTest(args=args):
                result = run_script(args + [FOUR])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, plain.stdout)

    def test_csv_keeps_the_summary_in_comments(self):
        result = run_script(["--csv", FOUR])
        comments = [line for line in result.stdout.splitlines()
                    if line.startswith("#")]
        self.assertTrue(any("verdict" in line for line in comments))
        self.assertEqual(len(support.csv_records(result.stdout)), 5)

    def test_bad_options(self):
        for args in (["--level", "0"], ["--level", "1"], ["--level", "x"],
                     ["--runs", "10"], ["--seed", "-1"]):
            with self.subTest(args=args):
                result = run_script(args + [FOUR])
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: leaptrail-analyze", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_version(self):
        result = run_script(["--version"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "leaptrail-analyze %s\n" % cli.VERSION)


class CounterTest(unittest.TestCase):

    def test_counter_past_ten_digits_is_unwrapped(self):
        tours = [9_998 * 10 ** 6, 9_999 * 10 ** 6, 10 ** 10, 10 ** 10 + 10 ** 6]
        result = run_script([], stdin_text=lines_at(tours))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tours_column(result.stdout),
                         [n for n in tours for _ in range(2)])
        self.assertNotRegex(result.stdout, r"inf|nan")
        self.assertIn("9,998,000,000 to 10,001,000,000 tours", result.stdout)

    def test_the_period_is_read_from_the_settings(self):
        tours = [9_998 * 10 ** 6, 10 ** 10]
        text = lines_at(tours, "ReportAtEvery = 2,000,000")
        result = run_script([], stdin_text=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tours_column(result.stdout)[-1], 10 ** 10)

    def test_two_runs_in_one_input(self):
        # (input, line named, words): drops other than past ten digits, a
        # standstill, a second banner
        two = lines_at([5 * 10 ** 6, 6 * 10 ** 6])
        cases = (
            (lines_at([9_998 * 10 ** 6, 10 ** 10]), 4,
             "goes from 9,998,000,000 back to 0,000,000,000"),
            (lines_at([5 * 10 ** 6, 3 * 10 ** 6]), 4,
             "goes from 0,005,000,000 back to 0,003,000,000"),
            (lines_at([5 * 10 ** 6, 5 * 10 ** 6]), 4, "back to"),
            (two + two, 6, "a second banner"),
        )
        for text, number, words in cases:
            with self.subTest(words=words):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2)
                message = result.stderr.strip()
                self.assertEqual(len(message.splitlines()), 1, message)
                self.assertIn("line %d: two runs in one input" % number,
                              message)
                self.assertIn(words, message)
                # what came before is still read and summarized
                self.assertIn("Summary of FNV1A_Velmora", result.stdout)

    def test_several_inputs_are_each_a_run(self):
        folder = tempfile.mkdtemp(prefix="leaptrail-runs-")
        self.addCleanup(shutil.rmtree, folder)
        paths = []
        for name in ("first.txt", "second.txt"):
            paths.append(os.path.join(folder, name))
            shutil.copy(FOUR, paths[-1])
        result = run_script(paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("Summary of CRC32"), 2)
        for path in paths:
            self.assertIn("== %s\n" % path, result.stdout)

    def test_full_table_and_no_free_slot(self):
        # 0 free slots: ordinary at 12 billion tours, 9 sd below the
        # Poisson law's 45 at 2 billion
        text = lines_at([2 * B, 9_999 * 10 ** 6, 10 ** 10, 12 * B], free=0,
                        deepest=130)
        result = run_script([], stdin_text=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotRegex(result.stdout, r"inf|nan")
        _, rows = table_rows(result.stdout)
        deviations = [float(row[-1]) for row in rows]
        self.assertTrue(-10 < deviations[0] < -8, deviations)
        self.assertEqual(deviations[-4:], [0.0] * 4)


class LabInputTest(unittest.TestCase):
    """The lab's CSV and JSON give the table Leaptrail's own lines give."""

    FIELDS = [(1_000_000, "FNV1A_Velmora", 3, 7, 133_221_361),
              (1_000_000, "CRC32", 3, 12, 133_221_529),
              (2_000_000, "FNV1A_Velmora", 3, 69, 132_232_552),
              (2_000_000, "CRC32", 4, 1, 132_232_555)]

    def setUp(self):
        self.expected = table_rows(run_script([FOUR]).stdout)

    def test_csv(self):
        lines = ["# leaptrail-lab, made-up provenance", "# seed = 1",
                 "hash,tours,bits,free,max,at_max,collisions"]
        lines += ["%s,%d,27,%d,%d,%d,0" % (h, n, free, c, at)
                  for n, h, c, at, free in self.FIELDS]
        result = run_script([], stdin_text="\n".join(lines) + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(table_rows(result.stdout), self.expected)

    def test_json(self):
        document = {"provenance": {"made": "up"}, "verdicts": [],
                    "reports": [{"tours": n, "hash": h, "bits": 27, "max": c,
                                 "at_max": at, "free": free}
                                for n, h, c, at, free in self.FIELDS]}
        result = run_script([], stdin_text=json.dumps(document, indent=1))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(table_rows(result.stdout), self.expected)

    def test_other_table_sizes_and_bad_rows(self):
        header = "tours,hash,bits,max,at_max,free\n"
        good = run_script([], stdin_text=header + "1000,h,16,2,20,64551\n")
        self.assertEqual(good.returncode, 0, good.stderr)
        self.assertIn("64,551", good.stdout)
        cases = ((header + "1000,h,16,2,20,65537\n", "exceeds the table"),
                 (header + "1000,h,16,two,20,6000\n", "not a whole number"),
                 ("tours,hash,max\n1,h,1\n", "lacks bits, at_max, free"),
                 ('{"reports": 3}', 'no "reports" list'),
                 ('{"reports": [{"tours": 5}]}', "reports[0]"))
        for text, words in cases:
            with self.subTest(words=words):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 2)
                self.assertIn(words, result.stderr)
                self.assertNotIn("Traceback", result.stderr)


class InterruptTest(unittest.TestCase):

    def test_ctrl_c_writes_the_summary_and_plot_then_130(self):
        folder = tempfile.mkdtemp(prefix="leaptrail-sigint-")
        self.addCleanup(shutil.rmtree, folder)
        plot = os.path.join(folder, "run.svg")
        args = [support.SCRIPT]
        if support.HAVE_MATPLOTLIB:
            args += ["--plot", plot]
        proc = subprocess.Popen(args, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        proc.stdin.write("\n".join(REAL_LINES) + "\n")
        proc.stdin.flush()
        # header and four rows: every line has been read
        for _ in range(5):
            proc.stdout.readline()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("Summary of CRC32: 2 looks", out)
        self.assertNotIn("Traceback", err)
        if support.HAVE_MATPLOTLIB:
            self.assertTrue(os.path.getsize(plot) > 0)

    def test_closed_input_is_the_end_of_the_run(self):
        result = run_script([], stdin_text="\n".join(REAL_LINES) + "\n")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Summary of CRC32", result.stdout)


@support.needs_matplotlib
class PlotFormatTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="leaptrail-plot-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_pdf(self):
        out = os.path.join(self.dir, "run.pdf")
        result = run_script([FOUR, "--plot", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_markers_only_while_points_are_few(self):
        many = [n * 10 ** 6 for n in range(1, 201)]
        m = table_size(leaptrail.DEFAULT_BITS)
        figures = {label: support.ideal_figures(many, m, seed)
                   for seed, label in enumerate(("FNV1A_Velmora", "CRC32"))}
        uses = {}
        for name, text in (("few", support.read_fixture("four_reports.txt")),
                           ("many", support.leaptrail_output(many, figures))):
            out = os.path.join(self.dir, name + ".svg")
            result = run_script(["--plot", out], stdin_text=text)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                uses[name] = f.read().count("<use ")
        # ticks are drawn as <use> too; markers add one per point
        self.assertGreater(uses["few"], uses["many"])

    def test_several_runs_are_labelled(self):
        other = os.path.join(self.dir, "other.txt")
        shutil.copy(FOUR, other)
        out = os.path.join(self.dir, "both.svg")
        result = run_script([FOUR, other, "--plot", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        for words in (other + ": CRC32", FOUR + ": FNV1A_Velmora"):
            self.assertIn(words, text)


class TickLabelTest(unittest.TestCase):

    def test_tours_read_in_words(self):
        for x, shown in ((2.5e9, "2.5 billion"), (1e10, "10 billion"),
                         (3e8, "300 million"), (1.25e6, "1.25 million"),
                         (20_000, "20,000"), (0, "0"), (-1e9, "")):
            with self.subTest(x=x):
                self.assertEqual(plots.tours_label(x), shown)


if __name__ == "__main__":
    unittest.main()
