"""The plot of a lab run: a small panel per hash with -log2 p of each of its
figures over the tours (the second reading's at their looks), tours on a log
scale, -log2 p linear to 1 and logarithmic beyond, the level of one look
marked, one legend for all."""

import io
import math
import os
import shutil
import tempfile
import unittest

import support
from support import fixture, run_script
from test_lab_figures import DEEPEST, HASHES, LOOKS, WIDE, csv_lines, \
    header_index, with_figures
from test_plot_bits import svg_text
from leaptrail_analyze import plots
from leaptrail_analyze.figures import Figures
from leaptrail_analyze.readers import read_reports
from leaptrail_analyze.runs import Run


def plotted(text, level=0.2):
    run = Run()
    rows = []
    read_reports(io.StringIO(text), lambda r: rows.append(Figures(r)),
                 run=run)
    plt = plots.load_pyplot()
    fig = plots.build_figure(plt, [(run, rows)], level=level)
    return plt, fig, run, rows


def figure_lines(axis):
    """{figure: (tours, -log2 p)} of a panel, the level line left out."""
    return {line.get_label(): (list(line.get_xdata()),
                               list(line.get_ydata()))
            for line in axis.get_lines() if line.get_linestyle() != "--"}


def level_lines(axis):
    return [line for line in axis.get_lines()
            if line.get_linestyle() == "--"]


def same_values(a, b):
    return len(a) == len(b) and all(
        (math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))


@support.needs_matplotlib
class LabPlotTest(unittest.TestCase):

    def figure(self, text, level=0.2):
        plt, fig, run, rows = plotted(text, level)
        self.addCleanup(plt.close, fig)
        return fig, run, rows

    def test_a_panel_per_hash_a_line_per_figure(self):
        for form in ("csv", "json"):
            with self.subTest(form=form):
                fig, run, _ = self.figure(WIDE[form])
                self.assertEqual([a.get_title() for a in fig.axes], HASHES)
                looks = run.lab_looks()
                for axis, name in zip(fig.axes, HASHES):
                    drawn = figure_lines(axis)
                    self.assertEqual(sorted(drawn),
                                     sorted(looks[name][LOOKS[0]]))
                    for figure, (xs, ys) in drawn.items():
                        self.assertEqual(xs, LOOKS)
                        wanted = [looks[name][t][figure].bits() for t in xs]
                        self.assertTrue(same_values(ys, wanted),
                                        (name, figure, ys, wanted))
                # p below the smallest double, drawn at its -log2 p
                crc = figure_lines(fig.axes[2])
                self.assertTrue(all(y > 2e5 for y in crc["neighbours"][1]))
                self.assertNotIn("collisions_full", crc)
                self.assertIn("collisions_full", figure_lines(fig.axes[0]))

    def test_scales_level_and_one_legend(self):
        fig, _, _ = self.figure(WIDE["csv"])
        for axis in fig.axes:
            with self.subTest(axis=axis.get_title()):
                self.assertEqual(axis.get_xscale(), "log")
                self.assertEqual(axis.get_yscale(), "symlog")
                self.assertEqual(axis.yaxis.get_transform().linthresh, 1.0)
                self.assertEqual(axis.get_ylim()[0], 0.0)
                self.assertIsNone(axis.get_legend())
                # the lab's own level, not the one given here
                levels = level_lines(axis)
                self.assertEqual(len(levels), 1)
                self.assertAlmostEqual(levels[0].get_ydata()[0],
                                       -math.log2(0.01))
        self.assertEqual(len(fig.legends), 1)
        items = [t.get_text() for t in fig.legends[0].get_texts()]
        self.assertEqual(items[:12], [
            "max_low", "free_low", "max_high", "free_high", "collisions",
            "neighbours", "collisions_high32", "neighbours_high32",
            "chi2_low", "chi2_high", "collisions_full", "neighbours_full"])
        self.assertTrue(items[12].startswith("level 0.01 at one look"))
        self.assertEqual(len(items), 13)
        # a figure keeps its colour from panel to panel
        colours = {}
        for axis in fig.axes:
            for line in axis.get_lines():
                colours.setdefault(line.get_label(), set()).add(
                    line.get_color() if isinstance(line.get_color(), str)
                    else tuple(line.get_color()))
        self.assertTrue(all(len(c) == 1 for c in colours.values()))
        self.assertEqual(len({next(iter(c)) for label, c in colours.items()
                              if not label.startswith("_")}), 12)

    def test_report_lines_with_the_second_reading_figures(self):
        # The report format has no figures of the lab's at each look but
        # its second reading's: this command's own two figures of the
        # report lines stand beside them.
        fig, _, rows = self.figure(WIDE["report"])
        self.assertEqual([a.get_title() for a in fig.axes], HASHES)
        for axis, name in zip(fig.axes, HASHES):
            drawn = figure_lines(axis)
            wanted = [plots.OWN_FREE, plots.OWN_DEEPEST] + (
                ["collisions_full", "neighbours_full"] if "@" in name else [])
            self.assertEqual(sorted(drawn), sorted(wanted))
            own = [f for f in rows if f.report.label == name]
            self.assertEqual(drawn[plots.OWN_DEEPEST][1],
                             [plots.minus_log2(f.log_p_max_at_least)
                              for f in own])
            self.assertEqual(drawn[plots.OWN_FREE][1],
                             [plots.minus_log2(f.log_free_p) for f in own])
        fig, _, _ = self.figure(DEEPEST)
        self.assertEqual(figure_lines(fig.axes[0])["neighbours_full"][0],
                         [5_000, 10_000])

    def test_twenty_hashes(self):
        # made from the run above: its rows under twenty names (seven or
        # six of each), with two figures a later lab may add
        extra = ("avalanche_1", "avalanche_2")
        lines, at, header = with_figures(extra)
        rows = []
        for line in lines[at + 1:at + 13]:
            cells = line.rstrip("\n").split(",")
            for k in range(7 if cells[1] != "CRC32" else 6):
                copy = list(cells)
                copy[1] = "%s_%d" % (cells[1], k)
                rows.append(",".join(copy) + ",1,1.16,1,0,0,1.16,0.25,2\n")
        text = "".join(lines[:at] + [header + "\n"] + rows)
        fig, run, _ = self.figure(text)
        self.assertEqual(len(fig.axes), 20)
        self.assertEqual(len({a.get_subplotspec().get_geometry()[:2]
                              for a in fig.axes}), 1)
        self.assertEqual(fig.axes[0].get_subplotspec().get_geometry()[:2],
                         (4, 5))
        self.assertEqual(len(fig.legends), 1)
        self.assertEqual(len(fig.legends[0].get_texts()), 13)
        for axis in fig.axes:
            self.assertEqual(len(figure_lines(axis)),
                             12 if axis.get_title().startswith("XXH3")
                             else 10)
        width, height = fig.get_size_inches()
        self.assertGreaterEqual(width, 5 * plots.PANEL_WIDTH_IN)
        self.assertGreaterEqual(height, 4 * plots.PANEL_HEIGHT_IN)

    def test_a_p_of_zero_at_the_top_a_figure_that_does_not_apply_a_gap(self):
        lines = csv_lines()
        at = header_index(lines)
        header = lines[at].rstrip("\n").split(",")
        cells = lines[at + 1].rstrip("\n").split(",")
        cells[header.index("max_low_p")] = "0"
        cells[header.index("max_low_log2p")] = "inf"
        cells[header.index("chi2_low_p")] = ""
        cells[header.index("chi2_low_log2p")] = ""
        text = "".join(lines[:at + 1]) + ",".join(cells) + "\n" + "".join(
            lines[at + 2:])
        fig, run, _ = self.figure(text)
        drawn = figure_lines(fig.axes[0])
        # twice the largest -log2 p shown: CRC32's neighbours at the end
        top = run.lab_looks()["CRC32"][100_000]["neighbours"].log2p
        self.assertGreater(top, 1e6)
        self.assertEqual(drawn["max_low"][1][0], 2 * top)
        self.assertTrue(math.isnan(drawn["chi2_low"][1][0]))
        self.assertFalse(math.isnan(drawn["chi2_low"][1][1]))


class BitsLabelTest(unittest.TestCase):

    def test_cases(self):
        # a small panel has room for 10^6, not for 1e+06 or 1,000,000
        for value, label in ((0.0, "0"), (1.0, "1"), (2.0, "2"),
                             (10_000.0, "10000"), (1e5, "$10^{5}$"),
                             (1e7, "$10^{7}$"), (3e6, "3e+06")):
            with self.subTest(value=value):
                self.assertEqual(plots._bits_label(value), label)


@support.needs_matplotlib
class LabPlotCommandTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="leaptrail-lab-plot-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_every_format(self):
        for name in ("lab_wide_seeds.csv", "lab_wide_seeds.json",
                     "lab_wide_seeds_report.txt"):
            with self.subTest(name=name):
                out = os.path.join(self.dir, name + ".svg")
                result = run_script([fixture(name), "--plot", out])
                self.assertEqual(result.returncode, 0, result.stderr)
                text = svg_text(out)
                self.assertIn("leaptrail-lab's hashes against an ideal "
                              "random hash: -log2 p of each figure", text)
                self.assertIn("leaptrail-lab a8, 100,000 tours, 12 bits",
                              text)
                for words in HASHES + ["collisions_full", "neighbours_full",
                                       "level 0.01 at one look"]:
                    self.assertIn(words, text)
        out = os.path.join(self.dir, "own.svg")
        result = run_script([fixture("lab_a8_3000_report.txt"), "--plot",
                             out])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("-log2 P(max >= c)", svg_text(out))
        self.assertNotIn("of each figure", svg_text(out))


if __name__ == "__main__":
    unittest.main()
