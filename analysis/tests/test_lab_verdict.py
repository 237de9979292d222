"""One verdict per run: leaptrail-lab's CSV and JSON keep the verdict the lab
wrote, Leaptrail's own report lines get the analyzer's."""

import copy
import json
import unittest

import support
from support import fixture, read_fixture, report_line, run_script, table_rows
from leaptrail_analyze.runs import BadReportLine, InputError
from leaptrail_analyze.verdict import LAB_CUT_SHORT, LAB_VERDICT_SOURCE
from test_lab_figures import read_or_error

# One real run, written twice:
#   leaptrail-lab --hash FNV1A_Velmora,CRC32 --threads 2 --bits 16
#                 --every 1000 --format csv|json a8 3000
# The lab tells CRC32 apart by its neighbours (the XORs of consecutive
# values repeat); its low-bit slots alone look ideal.
LAB_CSV = fixture("lab_a8_3000.csv")
LAB_JSON = fixture("lab_a8_3000.json")
CSV_TEXT = read_fixture("lab_a8_3000.csv")
JSON_TEXT = read_fixture("lab_a8_3000.json")


def written_verdict(csv_text):
    """The verdict lines at the end of the lab's CSV, without their '# '."""
    lines = csv_text.splitlines()
    start = next(i for i, line in enumerate(lines)
                 if line.startswith("# verdict after "))
    return [line[2:] for line in lines[start:]]


WRITTEN = written_verdict(CSV_TEXT)


def after_table(stdout):
    """The lines after the table's blank line."""
    return support.summary_part(stdout).splitlines()


class LabVerdictTest(unittest.TestCase):

    def test_the_fixture_is_a_whole_run(self):
        self.assertEqual(len(WRITTEN), 3)
        self.assertTrue(WRITTEN[2].startswith("CRC32 "))
        self.assertIn("distinguishable from an ideal random hash: neighbours",
                      WRITTEN[2])
        self.assertEqual(json.loads(JSON_TEXT)["end"],
                         {"tours": 3000, "interrupted": False})

    def test_shows_the_lab_verdict_lines_and_says_whose(self):
        expected = [LAB_VERDICT_SOURCE] + WRITTEN
        for path in (LAB_CSV, LAB_JSON):
            with self.subTest(path=path):
                result = run_script([path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(after_table(result.stdout), expected)
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), 6)
            with self.subTest(path=path, csv=True):
                result = run_script(["--csv", path])
                self.assertEqual(result.returncode, 0, result.stderr)
                comments = [line for line in result.stdout.splitlines()
                            if line.startswith("#")]
                self.assertEqual(comments, ["# " + line for line in expected])
                self.assertEqual(len(support.csv_records(result.stdout)), 7)

    def test_the_analyzers_options_do_not_change_the_lab_verdict(self):
        plain = run_script([LAB_JSON]).stdout
        other = run_script(["--level", "0.9", "--runs", "100", "--seed", "5",
                            LAB_JSON])
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertEqual(other.stdout, plain)

    def test_leaptrail_lines_of_the_same_run_get_the_analyzers_verdict(self):
        # The lab's low-bit figures as Leaptrail's report lines: the same
        # table, and the analyzer's own verdict, which sees nothing wrong
        # with CRC32 in them.
        rows = support.csv_records(CSV_TEXT)[1:]
        lines = ["Leaptrail_z8uded_Velmora, subrevision A",
                 "HashSizeInBits = 16", "ReportAtEvery = 1,000"]
        for tours, name, _, deepest, at_max, free in (r[:6] for r in rows):
            lines.append(report_line(name, int(tours), int(at_max),
                                     int(deepest), int(free)))
        own = run_script([], stdin_text="\n".join(lines) + "\n")
        self.assertEqual(own.returncode, 0, own.stderr)
        lab = run_script([LAB_CSV])
        self.assertEqual(table_rows(own.stdout), table_rows(lab.stdout))
        self.assertNotIn(LAB_VERDICT_SOURCE, own.stdout)
        self.assertNotIn("verdict after", own.stdout)
        summary = support.summary_part(own.stdout)
        self.assertIn("Summary of CRC32: 3 looks, 1,000 to 3,000 tours",
                      summary)
        self.assertIn("Over all looks:", summary)
        self.assertEqual(summary.count("verdict        indistinguishable "
                                       "from an ideal random hash at the 1% "
                                       "level"), 2)
        self.assertNotIn("Summary of", lab.stdout)
        self.assertNotIn("Over all looks", lab.stdout)

    def test_several_inputs_each_by_its_own_method(self):
        result = run_script([LAB_CSV, fixture("four_reports.txt")])
        self.assertEqual(result.returncode, 0, result.stderr)
        lab, own = result.stdout.split("== " + fixture("four_reports.txt"))
        self.assertIn(LAB_VERDICT_SOURCE, lab)
        self.assertNotIn("Summary of", lab)
        self.assertNotIn(LAB_VERDICT_SOURCE, own)
        self.assertIn("Summary of CRC32: 2 looks", own)


def small_document(name, verdict, end, level=0.05):
    """A one-report JSON document as the lab writes it, for one hash."""
    return {"provenance": {"program": "leaptrail-lab", "level": level},
            "reports": [{"tours": 1000, "hash": name, "bits": 16, "max": 2,
                         "at_max": 6, "free": 64542}],
            "verdicts": [dict(verdict, hash=name)], "end": end}


class JsonVerdictLinesTest(unittest.TestCase):
    """The JSON's verdicts written as the lab's other formats write them
    (lab/output.cpp: names padded to 20, whole numbers whole, others to ten
    digits, a p of 0 with -log2 p infinite, a missing figure as none)."""

    END = {"tours": 1000, "interrupted": False}

    def test_cases(self):
        long_name = "libmyhash:my_hash_function"  # longer than the padding
        cases = (
            ("h", {"distinguishable": True, "figure": "free_low", "p": 0.0,
                   "log2p": None, "at_tours": 1_000_000}, self.END,
             ["verdict after 1,000 tours, at level 0.05 over every look and "
              "figure:",
              "h                    distinguishable from an ideal random "
              "hash: free_low, p = 0 (-log2 p = inf) at 1,000,000 tours"]),
            (long_name, {"distinguishable": False, "figure": "", "p": 1.0,
                         "log2p": 0.0, "at_tours": 0},
             {"tours": 123_456, "interrupted": True},
             ["verdict after 123,456 tours (interrupted), at level 0.05 over "
              "every look and figure:",
              long_name + " indistinguishable from an ideal random hash "
              "(most extreme: none, p = 1)"]),
            # a later lab: p below a double's range as 0 beside its
            # -log2 p, and the first look that flags the hash
            ("h", {"distinguishable": True, "figure": "neighbours",
                   "p": 0.0, "log2p": 1079372.437812451, "at_tours": 100_000,
                   "first_flag_tours": 25_000}, self.END,
             ["verdict after 1,000 tours, at level 0.05 over every look and "
              "figure:",
              "h                    distinguishable from an ideal random "
              "hash: neighbours, p = 10^-324,923.5 (-log2 p = 1079372.438) "
              "at 100,000 tours, flagged from 25,000 tours"]),
            ("XXH3", {"distinguishable": False, "figure": "chi2_high",
                      "p": 0.004123456789123, "log2p": 7.92, "at_tours": 1000},
             self.END,
             ["verdict after 1,000 tours, at level 0.05 over every look and "
              "figure:",
              "XXH3                 indistinguishable from an ideal random "
              "hash (most extreme: chi2_high, p = 0.004123456789)"]),
        )
        for name, verdict, end, expected in cases:
            with self.subTest(name=name):
                document = small_document(name, verdict, end)
                result = run_script([], stdin_text=json.dumps(document))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(after_table(result.stdout),
                                 [LAB_VERDICT_SOURCE] + expected)

    def test_a_verdict_that_does_not_read(self):
        document = json.loads(JSON_TEXT)
        broken = copy.deepcopy(document)
        broken["verdicts"][1]["p"] = "small"
        result = run_script([], stdin_text=json.dumps(broken))
        self.assertEqual(result.returncode, 2)
        self.assertIn("verdicts[1] is not a verdict of leaptrail-lab's",
                      result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_a_hash_without_its_verdict(self):
        document = json.loads(JSON_TEXT)
        del document["verdicts"][1]
        result = run_script([], stdin_text=json.dumps(document))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after_table(result.stdout)[0][:17],
                         "verdict: missing:")
        self.assertNotIn("FNV1A_Velmora        indistinguishable",
                         result.stdout)


def line_ends(text):
    """The offset just past each line's text (its newline excluded)."""
    ends, at = [], 0
    for line in text.splitlines(keepends=True):
        ends.append(at + len(line.rstrip("\n")))
        at += len(line)
    return ends


class TruncatedLabInputTest(unittest.TestCase):

    def test_every_cut_of_the_json(self):
        # Lines 3 to 8 are the reports, 10 and 11 the verdicts, 12 the end;
        # the lab writes a report's comma only when the next one follows.
        lines = JSON_TEXT.splitlines(keepends=True)
        self.assertTrue(lines[1].startswith('"reports": ['))
        self.assertTrue(lines[8].startswith('"verdicts": ['))
        self.assertTrue(lines[11].startswith('"end": '))
        starts = [sum(len(x) for x in lines[:i]) for i in range(len(lines))]
        report_spans = [(starts[i], starts[i] + len(lines[i].rstrip(",]\n")))
                        for i in range(2, 8)]
        verdicts_whole = starts[10] + len(lines[10].rstrip(",]\n"))
        end_whole = starts[11] + lines[11].index("}") + 1
        closed = len(JSON_TEXT.rstrip())
        for cut in range(len(JSON_TEXT) + 1):
            run, error = read_or_error(JSON_TEXT[:cut])
            whole_reports = sum(end <= cut for _, end in report_spans)
            inside = [k for k, (start, end) in enumerate(report_spans)
                      if start < cut < end]
            with self.subTest(cut=cut, text=JSON_TEXT[max(0, cut - 30):cut]):
                self.assertEqual(run.lab, cut > 0)  # by its first "{"
                self.assertEqual(len(run.reports), whole_reports)
                if inside:
                    self.assertIsInstance(error, InputError)
                    self.assertIn("reports[%d]: truncated report" % inside[0],
                                  str(error))
                elif whole_reports == 0:
                    self.assertIsInstance(error, InputError)
                else:
                    self.assertIsNone(error)
                if error is not None:
                    self.assertNotIn("not valid JSON", str(error))
                if cut < verdicts_whole:
                    self.assertIsNone(run.lab_verdict)
                elif cut < end_whole:
                    # every verdict, but not the tours of the end
                    self.assertEqual(run.lab_verdict,
                                     ["verdict at level 0.01 over every "
                                      "look and figure:"] + WRITTEN[1:])
                else:
                    self.assertEqual(run.lab_verdict, WRITTEN)
                # short of its closing brace the document is not whole
                self.assertEqual(run.lab_cut, 0 < cut < closed)

    def test_json_that_is_not_cut_but_broken(self):
        lines = JSON_TEXT.splitlines(keepends=True)
        cases = (lines[:3] + [lines[3].replace('"hash"', "hash")] + lines[4:],
                 lines[:5] + ["]\n"] + lines[5:],
                 lines + ["{}\n"])
        for broken in cases:
            with self.subTest(text=broken):
                run, error = read_or_error("".join(broken))
                self.assertIsInstance(error, InputError)
                self.assertIn("not valid JSON", str(error))
                self.assertIsNone(run.lab_verdict)

    def test_every_cut_of_the_csv(self):
        lines = CSV_TEXT.splitlines()
        header = next(i for i, line in enumerate(lines)
                      if line.startswith("tours,"))
        ends = line_ends(CSV_TEXT)
        starts = [end - len(line) for end, line in zip(ends, lines)]
        rows = range(header + 1, header + 7)
        for cut in range(len(CSV_TEXT) + 1):
            run, error = read_or_error(CSV_TEXT[:cut])
            whole_rows = sum(ends[i] <= cut for i in rows)
            inside = [i for i in rows if starts[i] < cut < ends[i]]
            with self.subTest(cut=cut, text=CSV_TEXT[max(0, cut - 30):cut]):
                self.assertEqual(len(run.reports), whole_rows)
                if inside:
                    self.assertIsInstance(error, BadReportLine)
                    self.assertEqual(error.line_number, inside[0] + 1)
                elif whole_rows == 0:
                    self.assertIsInstance(error, InputError)
                else:
                    self.assertIsNone(error)
                if cut >= ends[-1]:
                    self.assertEqual(run.lab_verdict, WRITTEN)
                else:
                    self.assertIsNone(run.lab_verdict)

    def test_cut_short_runs_through_the_command(self):
        csv_lines = CSV_TEXT.splitlines(keepends=True)
        json_lines = JSON_TEXT.splitlines(keepends=True)
        # (input, rows shown, status, the verdict line)
        ends_before = ("verdict: missing: the input ends before "
                       "leaptrail-lab's verdict lines (the run or its output "
                       "was cut short)")
        stopped = ("verdict: missing: reading stopped before leaptrail-lab's "
                   "verdict lines")
        # the verdicts whole, the end of the run not: no head from "end"
        kept = ([LAB_VERDICT_SOURCE, "verdict at level 0.01 over every "
                 "look and figure:"] + WRITTEN[1:] + [LAB_CUT_SHORT])
        whole = [LAB_VERDICT_SOURCE] + WRITTEN
        cases = (
            ("csv, rows only", "".join(csv_lines[:-4]), 6, 0, [ends_before]),
            ("csv, one hash's verdict", "".join(csv_lines[:-1]), 6, 0,
             [ends_before]),
            ("csv, a row cut short",
             "".join(csv_lines[:10]) + csv_lines[10][:40], 3, 2, [stopped]),
            ("json, three reports", "".join(json_lines[:5]), 3, 0,
             [ends_before]),
            ("json, before the verdicts", "".join(json_lines[:8]), 6, 0,
             [ends_before]),
            ("json, a report cut short", "".join(json_lines[:5])
             + json_lines[5][:100], 3, 2, [stopped]),
            ("json, after the verdicts", "".join(json_lines[:11]), 6, 0,
             kept),
            ("json, inside the end", JSON_TEXT[:JSON_TEXT.rindex("}")], 6, 0,
             [LAB_VERDICT_SOURCE] + WRITTEN + [LAB_CUT_SHORT]),
            ("json, whole but its last newline", JSON_TEXT.rstrip(), 6, 0,
             whole),
        )
        for name, text, shown, status, verdict in cases:
            with self.subTest(name=name):
                result = run_script([], stdin_text=text)
                self.assertEqual(result.returncode, status, result.stderr)
                _, rows = table_rows(result.stdout)
                self.assertEqual(len(rows), shown)
                self.assertEqual(after_table(result.stdout), verdict)
                self.assertEqual(len(result.stderr.splitlines()),
                                 0 if status == 0 else 1)
                self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()
