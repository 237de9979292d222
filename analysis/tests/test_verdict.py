"""The verdict over many looks: ideal hashes are flagged at the stated rate
and no more, biased ones are flagged, and the simulated law has the exact
moments it claims."""

import functools
import math
import unittest
from decimal import Decimal, getcontext

import numpy as np

import support
from leaptrail_analyze import laws
from leaptrail_analyze.figures import Figures
from leaptrail_analyze.runs import Report
from leaptrail_analyze.verdict import summarize

M = 1 << 27


def corrected_ps(m, tours, free, deepest, null_runs=4000, seed=7):
    """Look-corrected p of the free slots and of the deepest count of every
    run (columns of free/deepest), through the same functions the summary
    uses; the null law and the joint-law terms are shared between runs."""
    free_laws = [laws.free_law(n, m) for n in tours]
    worst = np.min([law.p_two_sided(free[i])
                    for i, law in enumerate(free_laws)],
                   axis=0)
    null = laws.simulate_free_worst(tours, m, free_laws, null_runs, seed)
    p_free = np.array([laws.corrected_p(w, null)[0] for w in worst])

    @functools.lru_cache(maxsize=None)
    def p_at_least(i, c):
        return laws.prob_max_at_least(tours[i], c, m)

    @functools.lru_cache(maxsize=None)
    def p_for_worst(t):
        barriers = [laws.barrier(lambda c, i=i: p_at_least(i, c), 1, t)
                    for i in range(len(tours))]
        return -math.expm1(laws.log_no_slot_reaches(tours, m, barriers))

    p_max = np.array([
        p_for_worst(min(p_at_least(i, int(deepest[i, r]))
                        for i in range(len(tours))))
        for r in range(free.shape[1])])
    return p_free, p_max


class FalseFlagRateTest(unittest.TestCase):
    """Keys thrown uniformly into small tables, many runs, fixed seeds."""

    RUNS = 1000
    # (slots, keys between looks, looks): a table filling to 2.5 keys per
    # slot, with a few collisions per step at first; and one filled to 16
    # keys per slot, where only a few slots stay free (Poisson regime).
    TABLES = ((4096, 256, 40), (1024, 256, 64))
    LEVELS = (0.05, 0.2)

    def test_ideal_hashes_are_flagged_at_the_stated_rate(self):
        for m, step, count in self.TABLES:
            tours = [step * (i + 1) for i in range(count)]
            free, deepest = support.throw_keys(self.RUNS, m, step, count,
                                               seed=m)
            p_free, p_max = corrected_ps(m, tours, free, deepest)
            p_hash = np.minimum(1.0, 2.0 * np.minimum(p_free, p_max))
            for level in self.LEVELS:
                # four standard deviations of a rate measured on RUNS runs,
                # plus the simulated null law's own error
                slack = 4 * math.sqrt(level * (1 - level) / self.RUNS) + 0.01
                for name, p in (("free slots", p_free),
                                ("deepest count", p_max),
                                ("verdict", p_hash)):
                    rate = float(np.mean(p <= level))
                    with self.subTest(m=m, level=level, figure=name):
                        self.assertLess(rate, level + slack)
                        # not timid either: the deepest count is whole, so
                        # its rate may fall below the level, but not far
                        self.assertGreater(rate, level - slack)

    def test_looks_are_not_treated_as_independent_or_as_one(self):
        # The worst of 40 looks is far less rare than one look says, and
        # far less common than 40 independent looks would make it.
        m, step, count = self.TABLES[0]
        tours = [step * (i + 1) for i in range(count)]
        free_laws = [laws.free_law(n, m) for n in tours]
        null = laws.simulate_free_worst(tours, m, free_laws, 4000, 3)
        p, _ = laws.corrected_p(0.01, null)
        self.assertGreater(p, 0.05)
        self.assertLess(p, 1 - 0.99 ** count)


class BiasedStandInTest(unittest.TestCase):
    """Hashes that are not ideal, judged through the summary itself."""

    M, STEP, LOOKS, RUNS = 4096, 256, 24, 8

    def summaries(self, weights):
        free, deepest = support.throw_keys(self.RUNS, self.M, self.STEP,
                                           self.LOOKS, seed=5,
                                           weights=weights)
        out = []
        for r in range(self.RUNS):
            rows = [Figures(Report("stand-in", self.STEP * (i + 1), 1,
                                   int(deepest[i, r]), int(free[i, r]),
                                   m=self.M))
                    for i in range(self.LOOKS)]
            summary, = summarize(rows, level=0.01, runs=1000, seed=2)
            out.append(summary)
        return out

    def test_uneven_slots_are_flagged_by_their_free_slots(self):
        # Half the slots twice as likely as the other half.
        weights = np.where(np.arange(self.M) % 2 == 0, 2.0, 1.0)
        for s in self.summaries(weights / weights.sum()):
            with self.subTest(p=s.p):
                self.assertTrue(s.distinguishable)
                self.assertEqual(s.figure, "free slots")
                self.assertLess(s.p, 0.01)

    def test_one_hot_slot_is_flagged_by_its_deepest_count(self):
        # Every slot alike but one, which draws 1% of the keys.
        weights = np.full(self.M, 0.99 / (self.M - 1))
        weights[17] = 0.01
        for s in self.summaries(weights):
            with self.subTest(p=s.p):
                self.assertTrue(s.distinguishable)
                self.assertEqual(s.figure, "deepest count")
                self.assertLess(s.p, 1e-6)

    def test_ideal_stand_in_through_the_summary(self):
        flagged = [s for s in self.summaries(None) if s.distinguishable]
        self.assertLessEqual(len(flagged), 1)


class JointLawOfTheDeepestCountTest(unittest.TestCase):
    """The chance that no slot reaches its barrier at any look."""

    @staticmethod
    def one_slot_stays_below(tours, m, barriers):
        # Two looks, summed over the slot's count at each: no recursion.
        (n1, n2), (c1, c2) = tours, barriers
        q = 1.0 / m

        def pmf(d, k):
            return math.comb(d, k) * q ** k * (1 - q) ** (d - k)

        return math.fsum(pmf(n1, a) * pmf(n2 - n1, b)
                         for a in range(c1) for b in range(c2 - a))

    def test_two_looks_against_a_double_sum(self):
        # (looks, slots, barriers): rising, equal and falling barriers
        for tours, m, barriers in (((40, 90), 50, (3, 5)),
                                   ((40, 90), 50, (4, 4)),
                                   ((200, 260), 30, (14, 12)),
                                   ((1000, 3000), 4096, (3, 4))):
            stay = self.one_slot_stays_below(tours, m, barriers)
            with self.subTest(tours=tours, m=m, barriers=barriers):
                self.assertAlmostEqual(
                    laws.log_no_slot_reaches(tours, m, barriers),
                    m * math.log(stay), delta=1e-9 * m)

    def test_one_look_is_the_independent_slots_formula(self):
        n, c = 1_000_000, 4
        p = math.exp(laws.log_binomial_upper_tail(n, c, 1.0 / M))
        self.assertAlmostEqual(laws.log_no_slot_reaches([n], M, [c]),
                               M * math.log1p(-p), delta=1e-9)


class SimulatedLawTest(unittest.TestCase):
    """The simulated free-slot counts have the exact means, variances and
    correlations of an ideal hash's counts."""

    @staticmethod
    def exact_covariance(a, b, m):
        getcontext().prec = 60
        big = Decimal(m)
        q, r = 1 - 1 / big, 1 - 2 / big
        return float(big * (q ** b - q ** (a + b))
                     + big * (big - 1) * (r ** a * q ** (b - a)
                                          - q ** (a + b)))

    def check(self, tours, m, runs, seed):
        counts = list(laws.simulate_free(tours, m, runs, seed))
        for i, (n, sim) in enumerate(zip(tours, counts)):
            mean = laws.expected_free(n, m)
            var = laws.free_variance(n, m)
            with self.subTest(n=n):
                self.assertLess(abs(sim.mean() - mean),
                                5 * math.sqrt(var / runs) + 1e-9)
                self.assertLess(abs(sim.var() / var - 1),
                                5 * math.sqrt(2 / runs))
        return counts

    def test_moments_across_a_long_run(self):
        # The reports of a long run at full size: correlation about 0.5
        # between 39,000,000 and 75,000,000 tours.
        tours = [39_000_000, 75_000_000, 600_000_000]
        counts = self.check(tours, M, 20_000, 4)
        exact = (self.exact_covariance(*tours[:2], M)
                 / math.sqrt(laws.free_variance(tours[0], M)
                             * laws.free_variance(tours[1], M)))
        self.assertAlmostEqual(exact, 0.4957, places=3)
        sim = np.corrcoef(counts[0], counts[1])[0, 1]
        self.assertLess(abs(sim - exact), 5 / math.sqrt(20_000))

    def test_how_often_300_reports_leave_the_band(self):
        # Reports every 1,000,000 tours up to 300,000,000: an ideal hash
        # leaves +-2 sd at least once about 63% of the time and reaches
        # |2.79| about 14% of the time (figures of a Gaussian simulation
        # with the exact covariance of the counts).
        tours = [i * 1_000_000 for i in range(1, 301)]
        free_laws = [laws.free_law(n, M) for n in tours]
        worst = np.max([np.abs(free - law.mean) / law.sd for free, law in
                        zip(laws.simulate_free(tours, M, 4000, 9),
                            free_laws)],
                       axis=0)
        self.assertAlmostEqual(float(np.mean(worst > 2)), 0.63, delta=0.03)
        self.assertAlmostEqual(float(np.mean(worst >= 2.79)), 0.14,
                               delta=0.03)

    def test_moments_near_a_full_table(self):
        # About two slots left free of 2^27 after 2.4 billion keys.
        tours = [2_000_000_000, 2_400_000_000, 2_600_000_000]
        counts = self.check(tours, M, 20_000, 5)
        self.assertTrue(all(c.min() >= 0 for c in counts))


class FreeLawTest(unittest.TestCase):

    def test_poisson_where_few_slots_are_free(self):
        # (keys, normal or Poisson law)
        for n, poisson in ((1_000_000, False), (1_000_000_000, False),
                           (2_400_000_000, True), (10_000_000_000, True)):
            with self.subTest(n=n):
                self.assertEqual(laws.free_law(n, M).poisson, poisson)

    def test_near_a_full_table_the_exact_tail_is_used(self):
        law = laws.free_law(2_400_000_000, M)
        mean = law.mean
        self.assertTrue(1 < mean < 5)
        for free in (0, 1, 2, 10):
            below, above = law.tails(free)
            with self.subTest(free=free):
                self.assertAlmostEqual(
                    float(below), math.fsum(math.exp(
                        -mean + k * math.log(mean) - math.lgamma(k + 1))
                        for k in range(free + 1)), places=12)
                self.assertTrue(math.isfinite(float(law.deviate(free))))
        # (free - E)/sd would call 10 free slots +4.6 sd; the tail says less
        self.assertLess(float(law.deviate(10)), (10 - mean) / law.sd)

    def test_no_free_slot_is_a_figure(self):
        for n in (3_000_000_000, 10_000_000_000, 40_000_000_000):
            law = laws.free_law(n, M)
            with self.subTest(n=n):
                self.assertEqual(float(law.p_two_sided(0)), 1.0)
                self.assertLess(abs(float(law.deviate(0))), 1.0)
        # one free slot where the ideal leaves none is a finding
        self.assertLess(float(laws.free_law(10_000_000_000, M)
                              .p_two_sided(1)), 1e-20)


if __name__ == "__main__":
    unittest.main()
