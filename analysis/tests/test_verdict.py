"""The verdict over many looks, by the lab's judging and correction: ideal
hashes are flagged at no more than the stated rate, biased ones are
flagged by the figure that shows their fault."""

import math
import unittest

import numpy as np

import support
import leaptrail_stats as stats
from leaptrail_analyze.figures import Figures
from leaptrail_analyze.runs import Report
from leaptrail_analyze.verdict import summarize

M = 1 << 27


def judged(m, step, thrown, r, level):
    """The summary of run r of throw_keys's arrays, a look every `step`
    keys."""
    free, deepest, at_deepest = thrown
    rows = [Figures(Report("stand-in", step * (i + 1), int(at_deepest[i, r]),
                           int(deepest[i, r]), int(free[i, r]), m=m))
            for i in range(free.shape[0])]
    summary, = summarize(rows, level=level)
    return summary


class FalseFlagRateTest(unittest.TestCase):
    """Keys thrown uniformly into small tables, many runs, fixed seeds."""

    RUNS = 1000
    # (slots, keys between looks, looks): a table filling to 2.5 keys per
    # slot, with a few collisions per step at first; and one filled to 16
    # keys per slot, where only a few slots stay free.
    TABLES = ((4096, 256, 40), (1024, 256, 64))
    LEVELS = (0.05, 0.2)

    def test_ideal_hashes_are_flagged_at_the_stated_rate(self):
        for m, step, count in self.TABLES:
            thrown = support.throw_keys(self.RUNS, m, step, count, seed=m)
            # at level 1 every figure flags, and the verdict's p is the
            # deciding figure's corrected p: flagged at a level where p is
            # at most it
            p = np.array([judged(m, step, thrown, r, 1.0).verdict.p
                          for r in range(self.RUNS)])
            for level in self.LEVELS:
                # four standard deviations of a rate measured on RUNS runs
                slack = 4 * math.sqrt(level * (1 - level) / self.RUNS)
                rate = float(np.mean(p <= level))
                with self.subTest(m=m, level=level):
                    self.assertLess(rate, level + slack)
            # not timid either: a Bonferroni over the looks is
            # conservative, but not by more than a factor of four
            self.assertGreater(float(np.mean(p <= 0.2)), 0.05)


class BiasedStandInTest(unittest.TestCase):
    """Hashes that are not ideal, judged through the summary itself."""

    M, STEP, LOOKS, RUNS = 4096, 256, 24, 8

    def summaries(self, weights):
        thrown = support.throw_keys(self.RUNS, self.M, self.STEP,
                                    self.LOOKS, seed=5, weights=weights)
        return [judged(self.M, self.STEP, thrown, r, 0.01)
                for r in range(self.RUNS)]

    def test_uneven_slots_are_flagged_by_their_free_slots(self):
        # Half the slots twice as likely as the other half.
        weights = np.where(np.arange(self.M) % 2 == 0, 2.0, 1.0)
        for s in self.summaries(weights / weights.sum()):
            with self.subTest(p=s.verdict.p):
                self.assertTrue(s.distinguishable)
                self.assertEqual(s.figure, "free slots")
                self.assertLess(s.verdict.p, 0.01)

    def test_one_hot_slot_is_flagged_by_its_deepest_count(self):
        # Every slot alike but one, which draws 1% of the keys.
        weights = np.full(self.M, 0.99 / (self.M - 1))
        weights[17] = 0.01
        for s in self.summaries(weights):
            with self.subTest(p=s.verdict.p):
                self.assertTrue(s.distinguishable)
                self.assertEqual(s.figure, "deepest count")
                self.assertLess(s.verdict.p, 1e-6)

    def test_ideal_stand_in_through_the_summary(self):
        flagged = [s for s in self.summaries(None) if s.distinguishable]
        self.assertLessEqual(len(flagged), 1)


class FreeLawTest(unittest.TestCase):
    """The free slots' figures near a full table, as the table shows them."""

    def test_near_a_full_table_the_exact_tail_is_used(self):
        n = 2_400_000_000
        mean = stats.expected_free(n, M)
        self.assertTrue(1 < mean < 5)
        sd = math.sqrt(stats.free_variance(n, M))
        for free in (0, 1, 2, 10):
            below, _ = stats.log_free_tails(n, M, free)
            with self.subTest(free=free):
                # so few free slots are all but Poisson (Chen-Stein)
                self.assertAlmostEqual(
                    math.exp(below), math.fsum(math.exp(
                        -mean + k * math.log(mean) - math.lgamma(k + 1))
                        for k in range(free + 1)), delta=1e-4)
                self.assertTrue(math.isfinite(stats.free_deviation(n, M,
                                                                   free)))
        # (free - E)/sd would call 10 free slots +4.6 sd; the tail says less
        self.assertLess(stats.free_deviation(n, M, 10), (10 - mean) / sd)

    def test_no_free_slot_is_a_figure(self):
        for n in (3_000_000_000, 10_000_000_000, 40_000_000_000):
            with self.subTest(n=n):
                self.assertEqual(stats.log_free_p(n, M, 0), 0.0)
                self.assertLess(abs(stats.free_deviation(n, M, 0)), 1.0)
        # one free slot where the ideal leaves none is a finding
        self.assertLess(stats.log_free_p(10_000_000_000, M, 1),
                        math.log(1e-20))


if __name__ == "__main__":
    unittest.main()
