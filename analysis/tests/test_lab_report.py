"""leaptrail-lab's report format: Leaptrail's report lines between the lab's
'#' provenance and verdict lines; and report lines whose table size cannot
be known, refused rather than taken as 2^27 slots."""

import unittest

import support
from support import fixture, read_fixture, report_line, run_script, table_rows
import leaptrail_stats as stats
from leaptrail_analyze.readers import leaptrail
from leaptrail_analyze.text import group
from leaptrail_analyze.verdict import LAB_VERDICT_SOURCE
from test_lab_verdict import WRITTEN, after_table

# The run of lab_a8_3000.csv, written as --format report:
#   leaptrail-lab --hash FNV1A_Velmora,CRC32 --threads 2 --bits 16
#                 --every 1000 --format report a8 3000
# (this build of the lab adds its speed lines after the verdict).
REPORT = fixture("lab_a8_3000_report.txt")
REPORT_TEXT = read_fixture("lab_a8_3000_report.txt")
BARE = "".join(line for line in REPORT_TEXT.splitlines(keepends=True)
               if not line.startswith("#"))
# its speed lines, which follow the verdict
SPEEDS = [line[2:] for line in REPORT_TEXT.splitlines()
          if line.startswith("# speed")]


def one_line_error(test, result, *words):
    test.assertEqual(result.returncode, 2)
    test.assertNotIn("Traceback", result.stderr)
    test.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
    for w in words:
        test.assertIn(w, result.stderr)


class LabReportFormatTest(unittest.TestCase):

    def test_the_same_table_and_verdict_as_the_csv_of_the_run(self):
        result = run_script([REPORT])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        csv_run = run_script([fixture("lab_a8_3000.csv")])
        self.assertEqual(table_rows(result.stdout), table_rows(csv_run.stdout))
        # 2^16 slots, as the provenance says: 64,544 ideal free after 1,000
        _, rows = table_rows(result.stdout)
        self.assertEqual(rows[0][8], "64,544")
        self.assertEqual(len(SPEEDS), 3)
        self.assertEqual(after_table(result.stdout),
                         [LAB_VERDICT_SOURCE] + WRITTEN + SPEEDS)

    def test_the_labs_other_names_and_its_period(self):
        # made-up lines as the lab writes them for five hashes: names
        # longer than 13 characters, or with a dash; every 1,000 tours
        names = ("FNV-1a", "MurmurHash3_x86_32", "libmy:my_hash")
        lines = ["# leaptrail-lab 1.0.0",
                 "# square A8, tours 2,000, bits 12, report every 1,000, "
                 "key text, level 0.05"]
        for n in (1000, 2000):
            for name in names:
                # padded to 13, or not at all when longer
                lines.append(report_line(name, n, 3, 2, 3600 - n // 4))
        result = run_script([], stdin_text="\n".join(lines) + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = table_rows(result.stdout)
        self.assertEqual([r[0] for r in rows], list(names) * 2)
        ideal = group(round(stats.expected_free(1000, 4096)))
        self.assertEqual(rows[0][8], ideal)
        self.assertIn("verdict: missing", result.stdout)

    def test_cut_short(self):
        lines = REPORT_TEXT.splitlines(keepends=True)
        first = next(i for i, line in enumerate(lines)
                     if not line.startswith("#"))
        cases = (
            # (text, status, rows, the verdict line's start)
            ("".join(lines[:first + 3]), 0, 3, "verdict: missing: the input"),
            ("".join(lines[:first + 3]) + lines[first + 3][:60], 2, 3,
             "verdict: missing: reading stopped"),
        )
        for text, status, shown, verdict in cases:
            with self.subTest(status=status):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, status, result.stderr)
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), shown)
                self.assertTrue(after_table(result.stdout)[0]
                                .startswith(verdict))


class UnknownTableSizeTest(unittest.TestCase):

    def test_lab_lines_without_provenance_are_refused(self):
        lab_names = report_line("XXH3", 10 ** 6, 1, 3, 133_221_444) + "\n"
        for name, text in (("every 1,000 tours", BARE),
                           ("another hash's name", lab_names)):
            with self.subTest(name=name):
                result = run_script([], stdin_text=text)
                one_line_error(self, result, "line 1",
                               "the table size is unknown", "--bits")
                self.assertEqual(result.stdout, "")

    def test_bits_given_on_the_command_line(self):
        with_bits = run_script(["--bits", "16"], stdin_text=BARE)
        self.assertEqual(with_bits.returncode, 0, with_bits.stderr)
        self.assertEqual(table_rows(with_bits.stdout),
                         table_rows(run_script([REPORT]).stdout))

    def test_leaptrail_lines_keep_2_to_the_27(self):
        for name, text in (
                ("bare", support.read_fixture("four_reports.txt")),
                ("with its banner, any counts",
                 leaptrail.BANNER + "\n"
                 + report_line("FNV1A_Velmora", 1000, 1, 1, M27 - 1000)
                 + "\n")):
            with self.subTest(name=name):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Summary of FNV1A_Velmora", result.stdout)
                _, rows = table_rows(result.stdout)
                ideal = stats.expected_free(int(rows[0][1].replace(",", "")),
                                            M27)
                self.assertEqual(rows[0][8], group(round(ideal)))

    def test_bits_that_disagree_with_the_input(self):
        csv_text = "tours,hash,bits,max,at_max,free\n1000,h,16,2,6,64542\n"
        cases = (
            ([REPORT], "20", "line 3", "the run's bits are 16, but --bits 20"),
            ([fixture("crafted_full_run.txt")], "16", "line 4",
             "HashSizeInBits = 27, but --bits 16"),
            ([], "12", "line 2", "bits 16, but --bits 12"),
        )
        for args, bits, line, words in cases:
            with self.subTest(words=words):
                result = run_script(["--bits", bits] + args,
                                    stdin_text=csv_text if not args else None)
                one_line_error(self, result, line, words)

    def test_bad_bits(self):
        for bits in ("0", "63", "x"):
            with self.subTest(bits=bits):
                result = run_script(["--bits", bits, REPORT])
                one_line_error(self, result, "bits must be a whole number")


M27 = 1 << 27

if __name__ == "__main__":
    unittest.main()
