"""Reading Leaptrail's output: report lines, other lines, damaged lines."""

import io
import unittest

import support
from leaptrail_analyze.readers import leaptrail, read_reports
from leaptrail_analyze.runs import BadReportLine, InputError, Report

M = 1 << 27
FNV_1M, CRC_1M, FNV_2M, CRC_2M = support.REAL_LINES


class GoodLinesTest(unittest.TestCase):

    def test_real_report_lines(self):
        cases = (
            (FNV_1M, ("FNV1A_Velmora", 1_000_000, 7, 3, 133_221_361)),
            (CRC_1M, ("CRC32", 1_000_000, 12, 3, 133_221_529)),
            (FNV_2M, ("FNV1A_Velmora", 2_000_000, 69, 3, 132_232_552)),
            (CRC_2M, ("CRC32", 2_000_000, 1, 4, 132_232_555)),
        )
        for line, fields in cases:
            with self.subTest(line=line):
                got = leaptrail.parse_report_line(line + "\n", 9)
                self.assertEqual(got, Report(*fields, line_number=9))

    def test_large_figures_use_every_digit(self):
        # Crafted: the widest figures the fixed-width fields can hold.
        line = ("CRC32        : KT_DumpCounter = 9,876,543,210; 123,456,789 x "
                "MAXcollisionsAtSomeSlots = 654,321; HASHfreeSLOTS = "
                "0,000,000,000\r\n")
        got = leaptrail.parse_report_line(line)
        self.assertEqual((got.tours, got.slots_at_max, got.max_count,
                          got.free), (9_876_543_210, 123_456_789, 654_321, 0))

    def test_other_lines_are_not_reports(self):
        others = (
            "Leaptrail_z8uded_Velmora, subrevision A",
            "Purpose: hash every knight's tour of the board",
            "KT to be hashed = 0,001,000,000",
            "HashSizeInBits = 27",
            "ReportAtEvery = 1,000,000",
            "Allocating HASH memory 512MB ... OK",
            "",
            "Total recursions(jumps i.e. knight's moves): 123456789",
            "Total solutions(tours): 1000000",
        )
        for line in others:
            for complete in (True, False):
                with self.subTest(line=line, complete=complete):
                    self.assertIsNone(leaptrail.parse_report_line(
                        line + ("\n" if complete else ""), complete=complete))


class BadLinesTest(unittest.TestCase):

    def assertBad(self, line, reason, complete=True):
        with self.assertRaises(BadReportLine) as caught:
            leaptrail.parse_report_line(line, 12, complete=complete)
        self.assertEqual(caught.exception.line_number, 12)
        self.assertEqual(caught.exception.text, line.rstrip("\n"))
        self.assertIn(reason, caught.exception.reason)

    def test_every_cut_of_a_last_line_is_truncated(self):
        # Leaptrail stopped mid-line: whatever is left of the line must not
        # pass as a report, nor as a line to skip.
        for line in (FNV_1M, CRC_2M):
            for cut in range(1, len(line)):
                with self.subTest(text=line[:cut]):
                    self.assertBad(line[:cut], "truncated report line",
                                   complete=False)

    def test_cut_after_the_colon_is_truncated_anywhere(self):
        start = CRC_1M.index(":") + 1
        for cut in range(start, len(CRC_1M)):
            with self.subTest(text=CRC_1M[:cut]):
                self.assertBad(CRC_1M[:cut] + "\n", "truncated report line")

    def test_figures_that_do_not_read(self):
        # Crafted damage to each figure in turn.
        cases = (
            (FNV_1M.replace("0,001,000,000", "0,001,0O0,000"),
             "KT_DumpCounter '0,001,0O0,000' is not a number"),
            (FNV_1M.replace("000,000,007", "000,000,-07"),
             "slots at maximum '000,000,-07' is not a number"),
            (FNV_1M.replace("= 000,003", "= 000003"),
             "MAXcollisionsAtSomeSlots '000003' is not a number"),
            (FNV_1M.replace("0,133,221,361", "0,133,221,3610"),
             "HASHfreeSLOTS '0,133,221,3610' is not a number"),
            (FNV_1M.replace("0,133,221,361", "0,133,22x,361"),
             "HASHfreeSLOTS '0,133,22x,361' is not a number"),
            (FNV_1M.replace("0,001,000,000", ""),
             "KT_DumpCounter '' is not a number"),
            (FNV_1M.replace(" x MAX", " y MAX"), "expected 'x MAX"),
            (FNV_1M + " extra", "unexpected text 'extra'"),
        )
        for line, reason in cases:
            with self.subTest(line=line):
                self.assertBad(line + "\n", reason)


class ReadReportsTest(unittest.TestCase):

    def read(self, text):
        seen = []
        reports, m = read_reports(io.StringIO(text),
                                  lambda r: seen.append((r, r.m)))
        self.assertEqual([r for r, _ in seen], reports)
        return reports, m

    def test_full_run_keeps_report_lines_in_order(self):
        reports, m = self.read(support.read_fixture("crafted_full_run.txt"))
        self.assertEqual(m, M)
        self.assertEqual([(r.label, r.tours) for r in reports],
                         [("FNV1A_Velmora", 1_000_000), ("CRC32", 1_000_000),
                          ("FNV1A_Velmora", 2_000_000), ("CRC32", 2_000_000),
                          ("FNV1A_Velmora", 3_000_000), ("CRC32", 3_000_000)])
        self.assertEqual([r.line_number for r in reports],
                         [8, 9, 10, 11, 12, 13])

    def test_table_size_follows_hash_size_line(self):
        _, m = self.read("HashSizeInBits = 28\n" + FNV_1M + "\n")
        self.assertEqual(m, 1 << 28)

    def test_bad_line_stops_after_passing_on_earlier_reports(self):
        text = "banner\n%s\n%s\n%s\n" % (FNV_1M, CRC_1M[:60], FNV_2M)
        seen = []
        with self.assertRaises(BadReportLine) as caught:
            read_reports(io.StringIO(text), seen.append)
        self.assertEqual(caught.exception.line_number, 3)
        self.assertEqual([r.tours for r in seen], [1_000_000])

    def test_last_line_without_newline_may_still_be_whole(self):
        reports, _ = self.read(FNV_1M + "\n" + CRC_1M)
        self.assertEqual(len(reports), 2)

    def test_free_slots_beyond_the_table(self):
        line = FNV_1M.replace("0,133,221,361", "0,134,217,729")
        with self.assertRaises(BadReportLine) as caught:
            self.read(line + "\n")
        self.assertIn("exceeds the table", caught.exception.reason)

    def test_no_report_line(self):
        for text in ("", "Leaptrail_z8uded_Velmora, subrevision A\n\n"):
            with self.subTest(text=text):
                with self.assertRaises(InputError) as caught:
                    self.read(text)
                self.assertNotIsInstance(caught.exception, BadReportLine)
                self.assertIn("no report line", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
