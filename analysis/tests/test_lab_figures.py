"""leaptrail-lab's own figures read into the model of a run: every figure
column of its CSV and every figure of its JSON, whatever their names, and
the second reading's section of all three formats, per hash and look; the
sections after it (notes, deepest slots, verdicts across seeds, speeds)
read without getting in the way."""

import copy
import io
import json
import math
import unittest

from support import read_fixture
from leaptrail_analyze.readers import lab_comments, read_reports
from leaptrail_analyze.runs import BadReportLine, InputError, LabFigure, Run

# One real run, written three times (the speeds differ, nothing else):
#   leaptrail-lab --hash XXH3-64,CRC32 --seeds 2 --threads 4 --bits 12
#                 --every 25000 --format csv|json|report a8 1e5
WIDE = {"csv": read_fixture("lab_wide_seeds.csv"),
        "json": read_fixture("lab_wide_seeds.json"),
        "report": read_fixture("lab_wide_seeds_report.txt")}
# leaptrail-lab --hash XXH3-64,CRC32 --threads 4 --bits 12 --every 5000
#               --deepest --format report a8 1e4
DEEPEST = read_fixture("lab_deepest_report.txt")
LOOKS = [25_000, 50_000, 75_000, 100_000]
HASHES = ["XXH3-64@0", "XXH3-64@1", "CRC32"]
OWN = ["max_low", "free_low", "max_high", "free_high", "collisions",
       "neighbours", "chi2_low", "chi2_high"]
# a wide hash's own figures of the high 32 bits of its value, and those of
# all of its value, from the second reading of the tours
HIGH32 = ["collisions_high32", "neighbours_high32"]
FULL = ["collisions_full", "neighbours_full"]


def read(text):
    run = Run()
    read_reports(io.StringIO(text), run=run)
    return run


def read_or_error(text):
    run = Run()
    try:
        read_reports(io.StringIO(text), run=run)
    except InputError as e:
        return run, e
    return run, None


def close(a, b):
    if a is None or b is None:
        return a is b
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b or math.isclose(a, b, rel_tol=1e-9)


def same_figure(test, got, wanted):
    test.assertEqual((got.name, got.applicable),
                     (wanted.name, wanted.applicable))
    for field in ("measured", "expected", "p", "log2p"):
        test.assertTrue(close(getattr(got, field), getattr(wanted, field)),
                        "%s %s: %r, not %r" % (got.name, field,
                                               getattr(got, field),
                                               getattr(wanted, field)))


def csv_lines():
    return WIDE["csv"].splitlines(keepends=True)


def header_index(lines):
    return next(i for i, line in enumerate(lines)
                if line.startswith("tours,"))


def with_figures(extra):
    """The run's CSV lines, its header's index, and that header with the
    columns of further figures appended."""
    lines = csv_lines()
    at = header_index(lines)
    header = lines[at].rstrip("\n") + "".join(
        ",%s_measured,%s_expected,%s_p,%s_log2p" % ((f,) * 4)
        for f in extra)
    return lines, at, header


class EveryFigureTest(unittest.TestCase):

    def test_each_hash_and_look_has_its_figures(self):
        for form in ("csv", "json"):
            with self.subTest(form=form):
                looks = read(WIDE[form]).lab_looks()
                self.assertEqual(list(looks), HASHES)
                for name in HASHES:
                    self.assertEqual(list(looks[name]), LOOKS)
                    for tours, figures in looks[name].items():
                        wanted = OWN + (HIGH32 + FULL if "@" in name
                                        else [])
                        self.assertEqual(sorted(figures), sorted(wanted),
                                         (name, tours))

    def test_values_as_the_lab_wrote_them(self):
        # cells of the CSV's rows, and the JSON of the same run
        cases = (
            # p below the smallest double, written as 0 beside its -log2 p
            ("CRC32", 25_000, "neighbours",
             LabFigure("neighbours", 13650.0, 0.07275070409, 0.0,
                       238847.9878, True)),
            ("XXH3-64@0", 25_000, "max_low",
             LabFigure("max_low", 18.0, 16.87206756, 0.499948553,
                       1.000148452, True)),
            ("XXH3-64@0", 25_000, "collisions_high32",
             LabFigure("collisions_high32", 0.0, 0.0727565246, 1.0, 0.0,
                       True)),
            ("XXH3-64@1", 100_000, "collisions_full",
             LabFigure("collisions_full", 0.0, 2.710478326e-10, 1.0, 0.0,
                       True)),
        )
        for form in ("csv", "json"):
            looks = read(WIDE[form]).lab_looks()
            for name, tours, figure, wanted in cases:
                with self.subTest(form=form, figure=figure):
                    got = looks[name][tours][figure]
                    self.assertEqual(got.name, wanted.name)
                    for field in ("measured", "expected", "p", "log2p"):
                        self.assertTrue(math.isclose(
                            getattr(got, field), getattr(wanted, field),
                            rel_tol=1e-9), field)

    def test_csv_and_json_of_one_run_agree(self):
        csv_looks = read(WIDE["csv"]).lab_looks()
        json_looks = read(WIDE["json"]).lab_looks()
        self.assertEqual(list(csv_looks), list(json_looks))
        for name, by_tours in csv_looks.items():
            for tours, figures in by_tours.items():
                self.assertEqual(list(figures), list(json_looks[name][tours]))
                for figure, got in figures.items():
                    with self.subTest(name=name, tours=tours, figure=figure):
                        same_figure(self, got, json_looks[name][tours][figure])

    def test_figures_that_do_not_apply_yet(self):
        # 1,000 keys in 2^16 slots: the G statistics do not apply yet
        for fixture in ("lab_a8_3000.csv", "lab_a8_3000.json"):
            with self.subTest(fixture=fixture):
                looks = read(read_fixture(fixture)).lab_looks()
                chi2 = looks["CRC32"][1000]["chi2_low"]
                self.assertFalse(chi2.applicable)
                self.assertIsNone(chi2.p)
                self.assertTrue(math.isnan(chi2.bits()))
                free = looks["CRC32"][1000]["free_low"]
                self.assertTrue(free.applicable)
                self.assertEqual(free.bits(), free.log2p)

    def test_figures_of_any_name(self):
        # Made from the run above: figures a later lab may add, a wide
        # hash's filled and a 32-bit hash's left empty; and a p of 0,
        # whose -log2 p an earlier lab wrote as inf.
        extra = ("avalanche_1", "avalanche_2")
        lines, at, header = with_figures(extra)
        rows = []
        for line in lines[at + 1:at + 13]:
            wide = ",".join(line.split(",")[1:2]).startswith("XXH3")
            cells = (",3,1.16,0.1,3.321928095,5,4.5,0,inf" if wide
                     else ",,,,,,,,")
            rows.append(line.rstrip("\n") + cells + "\n")
        text = "".join(lines[:at] + [header + "\n"] + rows + lines[at + 13:])
        looks = read(text).lab_looks()
        for name in HASHES:
            with self.subTest(name=name):
                figures = looks[name][50_000]
                if "@" in name:
                    same_figure(self, figures["avalanche_1"],
                                LabFigure("avalanche_1", 3.0, 1.16,
                                          0.1, 3.321928095, True))
                    self.assertEqual(figures["avalanche_2"].log2p, math.inf)
                    self.assertEqual(figures["avalanche_2"].p, 0.0)
                else:
                    self.assertNotIn("avalanche_1", figures)
                    self.assertNotIn("avalanche_2", figures)
                self.assertIn("chi2_high", figures)

    def test_json_figures_of_any_name(self):
        document = json.loads(WIDE["json"])
        added = {"figure": "avalanche_2", "measured": 5.0, "expected": 4.5,
                 "p": 0.0, "log2p": None, "applicable": True}
        document["reports"][0]["figures"].append(added)
        looks = read(json.dumps(document)).lab_looks()
        got = looks["XXH3-64@0"][25_000]["avalanche_2"]
        self.assertEqual((got.measured, got.p, got.log2p, got.applicable),
                         (5.0, 0.0, math.inf, True))
        self.assertNotIn("avalanche_2", looks["XXH3-64@1"][25_000])

    def test_figures_that_do_not_read(self):
        lines = csv_lines()
        at = header_index(lines)
        header = lines[at].rstrip("\n").split(",")
        row = lines[at + 1].rstrip("\n").split(",")
        p = header.index("max_low_p")

        def with_cell(place, value):
            cells = list(row)
            cells[place] = value
            return "".join(lines[:at + 1]) + ",".join(cells) + "\n"

        cases = (
            (with_cell(p, "small"), "max_low_p 'small' is not a number"),
            (with_cell(p, "1.5"), "max_low_p 1.5 is not a probability"),
            (with_cell(p + 1, "-2"), "max_low_log2p -2.0 is not a -log2"),
            (with_cell(p, ""), "the cells of figure max_low are partly "
                               "empty"),
            (with_cell(p - 1, ""), "the cells of figure max_low are partly "
                                   "empty"),
        )
        for text, words in cases:
            with self.subTest(words=words):
                run, error = read_or_error(text)
                self.assertIsInstance(error, BadReportLine)
                self.assertEqual(error.line_number, at + 2)
                self.assertIn(words, error.reason)
                self.assertEqual(run.reports, [])
        no_p = [c for c in header if c != "chi2_low_p"]
        text = "".join(lines[:at]) + ",".join(no_p) + "\n"
        run, error = read_or_error(text)
        self.assertIn("line %d: the CSV header has chi2_low_measured but not "
                      "chi2_low_p" % (at + 1), str(error))

    def test_json_figures_that_do_not_read(self):
        document = json.loads(WIDE["json"])
        cases = (
            ({"p": "small"}, "reports[1].figures[2] is not a figure of "
                             "leaptrail-lab's"),
            ({"p": 2.0}, "reports[1].figures[2]: max_high_p 2.0 is not a "
                         "probability"),
            ({"applicable": "yes"}, "reports[1].figures[2] is not a figure"),
        )
        for change, words in cases:
            with self.subTest(words=words):
                broken = copy.deepcopy(document)
                broken["reports"][1]["figures"][2].update(change)
                _, error = read_or_error(json.dumps(broken))
                self.assertIsInstance(error, InputError)
                self.assertIn(words, str(error))


def second_reading_of(run):
    return [(r.tours, r.hash, [(f.name, f.measured, f.expected, f.p,
                                f.log2p) for f in r.figures])
            for r in run.second_reading]


class SecondReadingTest(unittest.TestCase):

    def test_all_three_formats(self):
        runs = {form: read(text) for form, text in WIDE.items()}
        rows = second_reading_of(runs["csv"])
        self.assertEqual([(t, h) for t, h, _ in rows],
                         [(t, h) for t in LOOKS for h in HASHES[:2]])
        for _, _, figures in rows:
            self.assertEqual([f[0] for f in figures], FULL)
            self.assertEqual([f[1] for f in figures], [0.0, 0.0])
        self.assertEqual(rows[-1][2][0][2], 2.710478326e-10)
        for form in ("json", "report"):
            with self.subTest(form=form):
                other = second_reading_of(runs[form])
                self.assertEqual([r[:2] for r in other],
                                 [r[:2] for r in rows])
                for (_, _, a), (_, _, b) in zip(rows, other):
                    for x, y in zip(a, b):
                        self.assertEqual(x[0], y[0])
                        self.assertTrue(all(close(u, v)
                                            for u, v in zip(x[1:], y[1:])))
        self.assertEqual({r.width for r in runs["json"].second_reading}, {64})
        self.assertEqual({r.width for r in runs["csv"].second_reading}, {None})
        for run in runs.values():
            self.assertEqual(run.second_reading_notes, [])

    def test_the_report_format_has_them_at_their_looks(self):
        looks = read(WIDE["report"]).lab_looks()
        self.assertEqual(list(looks), HASHES[:2])
        for name in HASHES[:2]:
            self.assertEqual(list(looks[name]), LOOKS)
            self.assertEqual(list(looks[name][50_000]), FULL)

    def test_a_p_below_the_smallest_double(self):
        # made up from a real row: a hash's value repeated far beyond
        # chance, its p printed as the lab prints one below a double's range
        for form in ("csv", "report"):
            with self.subTest(form=form):
                lines = WIDE[form].splitlines(keepends=True)
                at = next(i for i, line in enumerate(lines)
                          if "collisions_full" in line)
                cells = lines[at].rstrip("\n").split()
                cells[-4:] = ["40", "1.693998132e-11", "10^-1,234.5",
                              "4100.878"]
                lines[at] = " ".join(cells) + "\n"
                run = read("".join(lines))
                first = run.second_reading[0].figures[0]
                self.assertEqual((first.name, first.measured, first.p,
                                  first.log2p),
                                 ("collisions_full", 40.0, 0.0, 4100.878))
                self.assertEqual(len(run.second_reading), 8)
                self.assertEqual(run.second_reading_notes, [])

    def test_a_row_whose_numbers_are_out_of_range(self):
        # The lab writes a value that is not finite as inf or nan; a number
        # past a double's range is none it writes, so that line is no row
        # of figures, as one whose p is not a probability.
        def with_cells(text, cells):
            lines = text.splitlines(keepends=True)
            at = next(i for i, line in enumerate(lines)
                      if "collisions_full" in line)
            words = lines[at].rstrip("\n").split()
            words[-4:] = cells
            lines[at] = " ".join(words) + "\n"
            return read("".join(lines))

        for form in ("csv", "report"):
            for cells in (["1e400", "1.7e-11", "1", "0"],
                          ["0", "-1e309", "1", "0"],
                          ["0", "1.7e-11", "1.5", "0"],
                          ["0", "1.7e-11", "1", "nan"]):
                with self.subTest(form=form, cells=cells):
                    run = with_cells(WIDE[form], cells)
                    self.assertEqual(
                        [f.name for f in run.second_reading[0].figures],
                        ["neighbours_full"])
                    self.assertEqual(len(run.second_reading_notes), 1)
            with self.subTest(form=form, cells="not finite"):
                run = with_cells(WIDE[form], ["nan", "inf", "1", "0"])
                first = run.second_reading[0].figures[0]
                self.assertEqual(first.name, "collisions_full")
                self.assertTrue(math.isnan(first.measured))
                self.assertEqual(first.expected, math.inf)

    def test_notes_and_the_sections_that_follow(self):
        # The lab's note when the candidates outgrow their memory, as its
        # CSV and report formats write it and as its JSON does.
        note = ("the whole values of XXH3-64@1 reach 75,000 tours: past them "
                "their candidates would take more than the 1,024 MiB a hash "
                "may keep")

        def with_note(text):
            lines = text.splitlines(keepends=True)
            last = max(i for i, line in enumerate(lines)
                       if "neighbours_full" in line)
            return "".join(lines[:last + 1] + ["# " + note + "\n"]
                           + lines[last + 1:])

        document = json.loads(WIDE["json"])
        document["full_width_notes"] = [note]
        cases = (("csv", with_note(WIDE["csv"])),
                 ("report", with_note(WIDE["report"])),
                 ("json", json.dumps(document)))
        for form, text in cases:
            with self.subTest(form=form):
                run = read(text)
                self.assertEqual(run.second_reading_notes, [note])
                self.assertEqual(len(run.second_reading), 8)
                self.assertIsNotNone(run.lab_verdict)
        # the deepest slots follow the second reading's rows in a section of
        # their own: neither rows nor notes
        run = read(DEEPEST)
        self.assertEqual(second_reading_of(run)[-1][:2], (10_000, "XXH3-64"))
        self.assertEqual(len(run.second_reading), 2)
        self.assertEqual(run.second_reading_notes, [])
        self.assertEqual(len(run.lab_verdict), 3)
        self.assertEqual(len(run.speeds), 3)

    def test_every_cut_of_the_sections_after_the_reports(self):
        # Whatever is read of a run cut short is what the whole run holds:
        # a row is never half read, a note never made of a cut row.
        for form in ("csv", "report", "json"):
            text = WIDE[form]
            whole = read(text)
            rows = second_reading_of(whole)
            start = text.index("full_width" if form == "json"
                               else lab_comments.SECOND_READING_HEAD)
            for cut in range(start, len(text) + 1):
                run, error = read_or_error(text[:cut])
                with self.subTest(form=form, cut=cut,
                                  text=text[max(0, cut - 30):cut]):
                    self.assertIsNone(error)
                    self.assertEqual(len(run.reports), 12)
                    got = second_reading_of(run)
                    whole_rows = max(len(got) - 1, 0)
                    self.assertEqual(got[:whole_rows], rows[:whole_rows])
                    if got:
                        name, figures = got[-1][:2], got[-1][2]
                        self.assertEqual(name, rows[len(got) - 1][:2])
                        self.assertEqual(
                            figures, rows[len(got) - 1][2][:len(figures)])
                    self.assertEqual(run.second_reading_notes, [])
                    self.assertIn(run.across_seeds,
                                  ([], whole.across_seeds))
                    self.assertIn(run.speeds,
                                  [whole.speeds[:k] for k in (0, 2, 3, 4)])
                    if run.speeds:
                        self.assertEqual(run.across_seeds, whole.across_seeds)


if __name__ == "__main__":
    unittest.main()
