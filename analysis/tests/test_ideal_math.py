"""The ideal-hash figures the command shows, from the lab's laws
(leaptrail_stats), held against exact or high-precision references."""

import itertools
import math
import unittest
from decimal import Decimal, getcontext
from fractions import Fraction

import support  # noqa: F401  (puts the package on the path)
import leaptrail_stats as stats
from leaptrail_analyze.text import group

M = 1 << 27


def prob_max_at_least(n, c, m):
    """P(the deepest of m slots holds c or more of n keys), as the table
    shows it."""
    return math.exp(stats.log_max_at_least(n, m, c))


def decimal_free_moments(n, m, digits=60):
    """Mean and variance of the empty slots, written out naively but with
    enough digits that the cancellation in the variance does no harm."""
    getcontext().prec = digits
    m_d = Decimal(m)
    q = 1 - 1 / m_d
    r = 1 - 2 / m_d
    mean = m_d * q ** n
    var = mean + m_d * (m_d - 1) * r ** n - mean * mean
    return mean, var


def exact_free_moments_by_enumeration(n, m):
    """Mean and variance of the empty slots over all m^n placements."""
    total = Fraction(0)
    total_sq = Fraction(0)
    for placement in itertools.product(range(m), repeat=n):
        empty = m - len(set(placement))
        total += empty
        total_sq += empty * empty
    count = m ** n
    mean = total / count
    return mean, total_sq / count - mean * mean


def exact_prob_max_below(n, m, c):
    """P(every slot < c), counting placements exactly: W(b, r) is the number
    of ways to put r labelled keys into b slots with fewer than c in each."""
    row = [1] + [0] * n  # b = 0
    for _ in range(m):
        row = [sum(math.comb(r, k) * row[r - k] for k in range(min(c, r + 1)))
               for r in range(n + 1)]
    return Fraction(row[n], m ** n)


def independence_prob_max_at_least(n, m, c):
    """The rougher estimate that treats slots as independent; only used to
    show that the exact-count test can tell it apart."""
    p = math.exp(stats.binomial_upper(n, 1.0 / m, c))
    return -math.expm1(m * math.log1p(-p))


class FreeSlotsTest(unittest.TestCase):

    def test_expected_free_matches_stated_figures(self):
        for n, shown in ((1_000_000, "133,221,444"),
                         (3_000_000, "131,251,007")):
            with self.subTest(n=n):
                shown_here = group(round(stats.expected_free(n, M)))
                self.assertEqual(shown_here, shown)

    def test_mean_and_variance_against_60_digit_reference(self):
        for n in (1_000_000, 2_000_000, 100_000_000, 5_000_000_000):
            mean, var = decimal_free_moments(n, M)
            with self.subTest(n=n):
                self.assertAlmostEqual(stats.expected_free(n, M) / float(mean),
                                       1.0, delta=1e-13)
                self.assertAlmostEqual(stats.free_variance(n, M) / float(var),
                                       1.0, delta=1e-11)

    def test_variance_formula_against_enumeration_of_small_tables(self):
        for n, m in ((1, 3), (2, 2), (4, 3), (5, 5), (3, 7)):
            mean, var = exact_free_moments_by_enumeration(n, m)
            with self.subTest(n=n, m=m):
                self.assertAlmostEqual(stats.expected_free(n, m), float(mean),
                                       places=12)
                self.assertAlmostEqual(stats.free_variance(n, m), float(var),
                                       places=12)

    def test_deviation_is_difference_over_standard_deviation(self):
        n = 1_000_000
        mean, var = decimal_free_moments(n, M)
        for free in (133_221_361, 133_221_529, 133_221_444):
            expected = float((Decimal(free) - mean) / var.sqrt())
            with self.subTest(free=free):
                self.assertAlmostEqual(stats.free_deviation(n, M, free),
                                       expected, places=9)

    def test_no_keys_means_every_slot_free_and_no_spread(self):
        self.assertEqual(stats.expected_free(0, M), M)
        self.assertEqual(stats.free_variance(0, M), 0.0)
        self.assertEqual(stats.free_deviation(0, M, M), 0.0)


class SlotsHoldingExactlyTest(unittest.TestCase):

    def test_stated_figures(self):
        for n, c, shown in ((1_000_000, 3, "9.18"), (2_000_000, 4, "0.27")):
            with self.subTest(n=n, c=c):
                self.assertEqual("%.2f" % stats.expected_slots_with(n, M, c),
                                 shown)

    def test_against_60_digit_binomial(self):
        getcontext().prec = 60
        for n, c in ((1_000_000, 3), (2_000_000, 4), (100_000_000, 12),
                     (1_000_000, 9)):
            p = 1 / Decimal(M)
            ref = Decimal(M) * math.comb(n, c) * p ** c * (1 - p) ** (n - c)
            with self.subTest(n=n, c=c):
                self.assertAlmostEqual(
                    stats.expected_slots_with(n, M, c) / float(ref), 1.0,
                    delta=1e-12)

    def test_slots_and_keys_add_up(self):
        # Every slot holds some count, and the counts add up to the keys.
        n = 1_000_000
        counts = [stats.expected_slots_with(n, M, c) for c in range(40)]
        self.assertAlmostEqual(math.fsum(counts) / M, 1.0, delta=1e-14)
        keys = math.fsum(c * x for c, x in enumerate(counts))
        self.assertAlmostEqual(keys / n, 1.0, delta=1e-12)
        self.assertAlmostEqual(counts[0], stats.expected_free(n, M),
                               delta=1e-3)

    def test_impossible_counts_are_zero(self):
        self.assertEqual(stats.expected_slots_with(5, M, 6), 0.0)
        self.assertEqual(stats.expected_slots_with(5, M, -1), 0.0)


class BinomialTailTest(unittest.TestCase):

    def test_against_exact_fractions(self):
        for n, m in ((50, 8), (200, 3), (30, 64)):
            for c in (1, 2, 5, 9, 20, n):
                exact = sum(Fraction(math.comb(n, k) * (m - 1) ** (n - k),
                                     m ** n) for k in range(c, n + 1))
                with self.subTest(n=n, m=m, c=c):
                    got = stats.binomial_upper(n, 1.0 / m, c)
                    self.assertAlmostEqual(got, math.log(exact), delta=1e-12)

    def test_tiny_tail_at_full_table_size(self):
        # p ~ 1e-29: far below what 1 - P(X < c) could resolve in a double.
        getcontext().prec = 60
        n, c = 1_000_000, 9
        p = 1 / Decimal(M)
        ref = sum(math.comb(n, k) * p ** k * (1 - p) ** (n - k)
                  for k in range(c, c + 30))
        got = stats.binomial_upper(n, 1.0 / M, c)
        self.assertAlmostEqual(got, float(ref.ln()), delta=1e-11)

    def test_edges(self):
        self.assertEqual(stats.binomial_upper(10, 0.5, 0), 0.0)
        self.assertEqual(stats.binomial_upper(10, 0.5, 11), -math.inf)


class DeepestSlotTest(unittest.TestCase):

    # (keys n, slots m, count c): small enough to count exactly, spread over
    # probabilities from rare to nearly certain.
    SMALL_TABLES = ((100, 200, 3), (200, 200, 4), (200, 400, 4),
                    (300, 600, 4), (400, 800, 4))

    def test_against_exact_count_on_small_tables(self):
        for n, m, c in self.SMALL_TABLES:
            exact = 1 - float(exact_prob_max_below(n, m, c))
            with self.subTest(n=n, m=m, c=c):
                got = prob_max_at_least(n, c, m)
                self.assertLess(abs(got / exact - 1), 1e-4)
                # The independence shortcut is visibly off at this size, so
                # the tolerance above really holds the careful method.
                rough = independence_prob_max_at_least(n, m, c)
                self.assertGreater(abs(rough / exact - 1), 5e-4)

    def test_complement_near_one_against_exact_count(self):
        n, m, c = 800, 400, 6
        exact = float(exact_prob_max_below(n, m, c))
        got = math.exp(stats.log_max_below(n, m, c))
        self.assertLess(abs(got / exact - 1), 1e-3)

    def test_full_table_against_independent_estimate(self):
        # At m = 2^27 the slots are nearly independent: the estimate
        # 1 - (1 - p)^m, with p from 60-digit binomials, agrees to ~c^2/n.
        getcontext().prec = 60
        for n, c in ((1_000_000, 3), (1_000_000, 4), (2_000_000, 4),
                     (1_000_000, 8), (100_000_000, 10), (100_000_000, 20)):
            p = 1 / Decimal(M)
            below_one = sum(math.comb(n, k) * p ** k * (1 - p) ** (n - k)
                            for k in range(c))
            ref = float(1 - below_one ** M)
            with self.subTest(n=n, c=c):
                got = prob_max_at_least(n, c, M)
                self.assertLess(abs(got / ref - 1), 1e-5)

    def test_edges(self):
        self.assertEqual(prob_max_at_least(10, 0, M), 1.0)
        self.assertEqual(prob_max_at_least(10, 1, M), 1.0)
        self.assertEqual(prob_max_at_least(10, 11, M), 0.0)
        self.assertEqual(prob_max_at_least(0, 1, M), 0.0)
        # Nine keys in four slots: some slot holds three.
        self.assertEqual(prob_max_at_least(9, 3, 4), 1.0)

    def test_falls_with_count_and_rises_with_keys(self):
        by_c = [prob_max_at_least(10_000_000, c, M) for c in range(1, 12)]
        self.assertEqual(by_c, sorted(by_c, reverse=True))
        self.assertGreater(by_c[-1], 0.0)
        by_n = [prob_max_at_least(n, 5, M)
                for n in (1_000_000, 3_000_000, 10_000_000, 30_000_000)]
        self.assertEqual(by_n, sorted(by_n))

    def test_expected_max_against_exact_count(self):
        n, m = 100, 200
        exact = math.fsum(1 - float(exact_prob_max_below(n, m, c))
                          for c in range(1, 10))
        self.assertLess(abs(stats.expected_max(n, m) / exact - 1), 2e-4)

    def test_expected_max_at_full_table(self):
        # After 10^6 keys the deepest slot almost surely holds 3 and only
        # sometimes 4, so E[max] = 1 + 1 + P(>=3) + P(>=4) + ...
        n = 1_000_000
        e = stats.expected_max(n, M)
        parts = 2 + math.fsum(prob_max_at_least(n, c, M)
                              for c in range(3, 10))
        self.assertAlmostEqual(e, parts, places=12)
        self.assertTrue(3.0 < e < 3.1)


if __name__ == "__main__":
    unittest.main()
