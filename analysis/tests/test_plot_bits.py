"""The plot: -log2 p of each figure on a scale that shows a near-ideal hash
and a far-off one together, the level marked, no cap on how far a figure
lies, and a title that names a lab run's square, tours and bits."""

import io
import json
import math
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from support import fixture, read_fixture, report_line, run_script
import leaptrail_stats as stats
from leaptrail_analyze import plots
from leaptrail_analyze.figures import Figures
from leaptrail_analyze.readers import read_reports
from leaptrail_analyze.runs import Run


def figures_of(text, bits=None):
    run = Run()
    rows = []
    read_reports(io.StringIO(text), lambda r: rows.append(Figures(r)),
                 bits=bits, run=run)
    return run, rows


def svg_text(path):
    root = ET.parse(path).getroot()
    return " ".join(t.strip() for t in root.itertext() if t.strip())


class FigureBitsTest(unittest.TestCase):

    def test_far_figures_are_not_capped(self):
        # free slots 0 after a million keys into 2^27 slots: millions of sd
        # below the ideal, p far below any double; a slot of 30,003
        text = (report_line("FNV1A_Velmora", 10 ** 6, 1, 30_003, 0) + "\n"
                + support.REAL_LINES[1] + "\n")
        _, rows = figures_of(text)
        free_bits, deepest_bits = plots.figure_bits(rows[0])
        self.assertLess(free_bits, -1e12)
        # P(max >= 30,003) = 2^27 P(Binomial(10^6, 2^-27) >= 30,003)
        expected = -(math.log(2 ** 27) + stats.binomial_upper(
            10 ** 6, 2.0 ** -27, 30_003)) / math.log(2)
        self.assertAlmostEqual(deepest_bits / expected, 1.0, delta=1e-9)
        self.assertGreater(deepest_bits, 600_000)
        # the real line: a sd or so from the ideal, a fraction of a bit
        free_bits, deepest_bits = plots.figure_bits(rows[1])
        self.assertAlmostEqual(free_bits,
                               -math.log2(rows[1].free_p), places=9)
        self.assertGreater(free_bits, 0)   # more free slots than the ideal
        self.assertAlmostEqual(deepest_bits,
                               -math.log2(rows[1].p_max_at_least), places=9)

    def test_sign_follows_the_deviation(self):
        _, rows = figures_of(support.read_fixture("four_reports.txt"))
        for f in rows:
            with self.subTest(free=f.report.free):
                free_bits, _ = plots.figure_bits(f)
                if f.report.free != round(f.ideal_free):
                    self.assertEqual(free_bits > 0,
                                     f.report.free > f.ideal_free)


@support.needs_matplotlib
class PlotTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="leaptrail-bits-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_axes_scale_level_and_data(self):
        plt = plots.load_pyplot()
        run, rows = figures_of(read_fixture("lab_a8_3000_report.txt"))
        fig = plots.build_figure(plt, [(run, rows)], level=0.2)
        self.addCleanup(plt.close, fig)
        top, bottom = fig.axes
        for axis in (top, bottom):
            self.assertEqual(axis.get_yscale(), "symlog")
        # the lab's own level, not --level, is marked
        dashed = [line for line in bottom.get_lines()
                  if line.get_linestyle() == "--"]
        self.assertEqual(len(dashed), 1)
        self.assertAlmostEqual(dashed[0].get_ydata()[0], -math.log2(0.01))
        drawn = {line.get_label(): list(line.get_ydata())
                 for line in bottom.get_lines()
                 if line.get_label() in ("FNV1A_Velmora", "CRC32")}
        for label in drawn:
            with self.subTest(label=label):
                wanted = [plots.figure_bits(f)[1] for f in rows
                          if f.report.label == label]
                self.assertEqual(drawn[label], wanted)

    def test_titles_of_lab_runs(self):
        # the report lines get this command's two figures; the CSV and
        # JSON, with the lab's figures, a panel per hash of them
        cases = (
            ("report", fixture("lab_a8_3000_report.txt"),
             "leaptrail-lab a8, 3,000 tours, 16 bits", "-log2 P(max >= c)"),
            ("csv", fixture("lab_xxh3_bits8.csv"),
             "leaptrail-lab a8, 1,000,000 tours, 8 bits", "chi2_high"),
            ("json", fixture("lab_a8_3000.json"),
             "leaptrail-lab a8, 3,000 tours, 16 bits", "neighbours"),
        )
        for name, path, words, figure in cases:
            with self.subTest(name=name):
                out = os.path.join(self.dir, name + ".svg")
                result = run_script([path, "--plot", out])
                self.assertEqual(result.returncode, 0, result.stderr)
                text = svg_text(out)
                self.assertIn(words, text)
                self.assertIn("leaptrail-lab's hashes against an ideal "
                              "random hash", text)
                self.assertNotIn("Leaptrail hashes", text)
                self.assertIn(figure, text)

    def test_a_lab_csv_without_provenance_is_named_by_its_file(self):
        out = os.path.join(self.dir, "bare.svg")
        rows = [line for line in read_fixture("lab_a8_3000.csv").splitlines()
                if not line.startswith("#")]
        path = os.path.join(self.dir, "bare.csv")
        with open(path, "w") as f:
            f.write("\n".join(rows) + "\n")
        result = run_script([path, "--plot", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(path, svg_text(out))

    def test_json_provenance_read(self):
        run, _ = figures_of(read_fixture("lab_a8_3000.json"))
        self.assertEqual((run.settings["square"], run.settings["tours"],
                          run.settings["bits"]), ("A8", 3000, 16))
        self.assertEqual(json.loads(read_fixture("lab_a8_3000.json"))
                         ["provenance"]["level"], 0.01)


if __name__ == "__main__":
    unittest.main()
