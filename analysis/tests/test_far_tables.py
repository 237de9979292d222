"""Tables from sparse to far past full: every figure comes back, correct and
in bounded time, for every table size the lab can make and beyond."""

import math
import unittest

import mpmath as mp
import numpy as np

import support
from support import fixture, report_line, run_script, table_rows
from support import within
import leaptrail_stats as stats
from leaptrail_analyze.readers import leaptrail
from test_ideal_math import exact_prob_max_below, prob_max_at_least

# A command that takes longer than this on a handful of rows hangs.
HANG = 20


def mp_log_binomial_pmf(n, k, p):
    n, k, p = mp.mpf(n), mp.mpf(k), mp.mpf(p)
    return (mp.loggamma(n + 1) - mp.loggamma(k + 1) - mp.loggamma(n - k + 1)
            + k * mp.log(p) + (n - k) * mp.log1p(-p))


def mp_binomial_upper_tail(n, c, p):
    """P(Binomial(n, p) >= c): far out, the terms summed from c on; nearer,
    the incomplete beta integral I_p(c, n - c + 1), integrated piecewise
    about the density's peak."""
    if c > n * p + 20 * math.sqrt(n * p):
        term, total, k = mp.mpf(1), mp.mpf(1), c
        odds = mp.mpf(p) / (1 - mp.mpf(p))
        while term > mp.mpf(10) ** -25 * total:
            term *= (n - k) * odds / (k + 1)
            total += term
            k += 1
        return mp.exp(mp_log_binomial_pmf(n, c, p)) * total
    a, b, p = mp.mpf(c), mp.mpf(n - c + 1), mp.mpf(p)
    log_beta = mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)

    def density(x):
        return mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - log_beta)

    mode = (a - 1) / (a + b - 2)
    sd = mp.sqrt(mode * (1 - mode) / (a + b))
    low = max(mp.mpf(0), min(p, mode) - 60 * sd)
    cuts = [x for x in (mode - 10 * sd, mode - 3 * sd, mode, mode + 3 * sd,
                        mode + 10 * sd) if low < x < p]
    return mp.quad(density, [low] + cuts + [p])


def mp_poisson_tail(c, t, upper):
    """P(Poisson(t) >= c) (upper) or P(Poisson(t) <= c - 1), through the
    gamma integral P(Y >= c) = P(Gamma(c) <= t), integrated piecewise."""
    a, t = mp.mpf(c), mp.mpf(t)
    log_g = mp.loggamma(a)

    def density(x):
        return mp.exp((a - 1) * mp.log(x) - x - log_g)

    s = mp.sqrt(a)
    if upper:  # the integral up to t
        low = max(mp.mpf(0), min(t, a) - 80 * s)
        cuts = [x for x in (a - 20 * s, a - 8 * s, a - 3 * s, a)
                if low < x < t]
        return mp.quad(density, [low] + cuts + [t])
    high = max(t, a) + 80 * s
    cuts = [x for x in (a, a + 3 * s, a + 8 * s, a + 20 * s) if t < x < high]
    return mp.quad(density, [t] + cuts + [high])


class LogSpaceTermsTest(unittest.TestCase):
    """Terms and tails at counts where log n! as a difference of lgamma
    values, or scipy's incomplete gamma, keeps no digit."""

    @classmethod
    def setUpClass(cls):
        mp.mp.dps = 40

    def test_binomial_terms(self):
        for n, k, p in ((10 ** 18, 244_140_625_012_345, 2.0 ** -12),
                        (10 ** 6, 30_003, 2.0 ** -27),
                        (10 ** 8, 390_625, 2.0 ** -8),
                        (10 ** 18, 5 * 10 ** 17, 0.5),
                        (200, 7, 1 / 3)):
            with self.subTest(n=n, k=k):
                ref = mp_log_binomial_pmf(n, k, p)
                got = within(HANG, stats.binomial_pmf, n, p, k)
                self.assertLess(abs(got - float(ref)),
                                1e-12 * max(1.0, abs(float(ref))))

    def test_binomial_tails(self):
        mean12 = 10 ** 18 / 4096
        sd12 = math.sqrt(mean12)
        cases = (
            # (n, c, p): near and far, above and below the mean, and
            # n past 2^53, where scipy's binomial law breaks down
            (10 ** 6, 4_100, 2.0 ** -8),
            (10 ** 8, 392_625, 2.0 ** -8),
            (10 ** 8, int(390_625 + 45 * 625), 2.0 ** -8),
            (10 ** 18, int(mean12 - 5 * sd12), 2.0 ** -12),
        )
        for n, c, p in cases:
            with self.subTest(n=n, c=c, p=p):
                ref = float(mp.log(mp_binomial_upper_tail(n, c, p)))
                got = within(HANG, stats.binomial_upper, n, p, c)
                self.assertLess(abs(got - ref), 1e-6 * max(1.0, abs(ref)))

    def test_binomial_tail_far_past_a_double(self):
        # 30,003 of a million keys in one of 2^27 slots: the terms fall so
        # fast that thirty of them hold every digit
        n, c, p = 10 ** 6, 30_003, mp.mpf(2) ** -27
        ref = mp.log(mp.fsum(mp.exp(mp_log_binomial_pmf(n, k, p))
                             for k in range(c, c + 30)))
        got = within(HANG, stats.binomial_upper, n, 2.0 ** -27, c)
        self.assertAlmostEqual(got / float(ref), 1.0, delta=1e-12)
        self.assertLess(got, -400_000)

    def test_poisson_tails(self):
        # t = 10^9 is where scipy's pdtrc is a third off five sd out
        for t, z in ((1e4, -5), (1e4, 3), (1e4, 12), (1e9, 5), (1e9, -5),
                     (3e14, 7), (2.5, 9)):
            c = int(t + z * math.sqrt(t))
            for upper in (True, False):
                with self.subTest(t=t, z=z, upper=upper):
                    ref = float(mp.log(mp_poisson_tail(c, t, upper)))
                    got = (within(HANG, stats.poisson_upper, t, c)
                           if upper else
                           within(HANG, stats.poisson_lower, t, c - 1))
                    self.assertLess(abs(got - ref), 1e-6 * max(1.0, abs(ref)))


class FewSlotsTest(unittest.TestCase):
    """P(max >= c) with few slots, where the slots are far from independent
    and a local limit law is off: against exact counts."""

    def test_against_exact_counts(self):
        for n, m, c in ((40, 4, 12), (40, 4, 17), (30, 2, 17), (31, 2, 20)):
            exact = exact_prob_max_below(n, m, c)
            with self.subTest(n=n, m=m, c=c):
                below = math.exp(within(HANG, stats.log_max_below,
                                        n, m, c))
                self.assertAlmostEqual(below / float(exact), 1.0, delta=1e-9)
                at_least = within(HANG, prob_max_at_least, n, c, m)
                self.assertAlmostEqual(at_least / float(1 - exact), 1.0,
                                       delta=1e-9)

    def test_expected_max_of_few_slots(self):
        # against the terms summed one by one (each held against exact
        # counts above); two slots by de Moivre's mean absolute deviation
        for n, m in ((30_000, 2), (7, 2), (10_000, 3), (100_000, 8)):
            with self.subTest(n=n, m=m):
                sure = -(-n // m)
                total, c = float(sure), sure + 1
                while c <= n:
                    p = prob_max_at_least(n, c, m)
                    total += p
                    if p < 1e-17:
                        break
                    c += 1
                got = within(HANG, stats.expected_max, n, m)
                self.assertAlmostEqual(got, total, delta=1e-3)
        self.assertAlmostEqual(stats.expected_max(3, 2), 2.25, places=12)


class FullTableFiguresTest(unittest.TestCase):
    """A table of 256 slots far past full: the figures against keys thrown
    into it, from a fixed seed."""

    def test_deepest_count_against_thrown_keys(self):
        n, m, runs = 100_000, 256, 100_000
        rng = np.random.default_rng(3)
        deepest = rng.multinomial(n, [1.0 / m] * m, size=runs).max(axis=1)
        for c in (442, 447, 455):
            seen = float(np.mean(deepest >= c))
            sd = math.sqrt(seen * (1 - seen) / runs)
            with self.subTest(c=c):
                got = within(HANG, prob_max_at_least, n, c, m)
                self.assertLess(abs(got - seen), 4 * sd + 1e-4)
        sd = float(np.std(deepest)) / math.sqrt(runs)
        got = within(HANG, stats.expected_max, n, m)
        self.assertLess(abs(got - float(np.mean(deepest))), 4 * sd)

    def test_no_free_slot_at_a_tiny_ideal(self):
        # 2.7e-168 slots expected free: none free is ordinary, one a finding
        self.assertEqual(within(HANG, stats.log_free_p, 100_000, 256, 0), 0.0)
        self.assertAlmostEqual(within(HANG, stats.log_free_p, 100_000, 256, 1)
                               / math.log(2.7e-168),
                               1.0, delta=0.01)


class BoundedTimeTest(unittest.TestCase):
    """Inputs that used to end in a Traceback or hang, through the command
    (a generous timeout, so that only a hang fails)."""

    def run_ok(self, args, stdin_text=None):
        result = run_script(args, stdin_text=stdin_text, timeout=HANG)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertNotRegex(result.stdout, r"\bnan\b")
        return result

    def test_real_lab_runs_of_256_slots(self):
        # (fixture, rows, first tours, its E[max] at least the keys a slot)
        for name, rows, first in (("lab_xxh3_bits8.csv", 10, 100_000),
                                  ("lab_xxh3_bits8_1e8.csv", 10, 10_000_000)):
            with self.subTest(name=name):
                result = self.run_ok([fixture(name)])
                _, table = table_rows(result.stdout)
                self.assertEqual(len(table), rows)
                self.assertEqual(int(table[0][1].replace(",", "")), first)
                for row in table:
                    n = int(row[1].replace(",", ""))
                    self.assertGreater(float(row[6]), n / 256)
                    self.assertLess(float(row[6]), n / 256 + 60 * math.sqrt(
                        n / 256))
                self.assertIn("verdict: leaptrail-lab's own", result.stdout)

    def test_first_row_of_the_lab_run(self):
        result = self.run_ok(["--csv", fixture("lab_xxh3_bits8.csv")])
        first = dict(zip(*support.csv_records(result.stdout)[:2]))
        self.assertEqual(first["max_count"], "442")
        expected = within(HANG, prob_max_at_least, 100_000, 442, 256)
        self.assertAlmostEqual(float(first["ideal_p_max_at_least"]),
                               expected, places=9)
        self.assertAlmostEqual(float(first["ideal_expected_max"]), 447.67,
                               delta=0.05)

    def test_leaptrail_lines_of_tiny_and_huge_tables(self):
        def output(bits, figures):
            lines = [leaptrail.BANNER, "HashSizeInBits = %d" % bits,
                     "ReportAtEvery = 1,000,000"]
            for n, c, at in figures:
                for label in ("FNV1A_Velmora", "CRC32"):
                    lines.append(report_line(label, n, at, c, 0))
            return "\n".join(lines) + "\n"

        cases = (
            ("1 bit", output(1, [(i * 10 ** 6, i * 500_000 - 200_000, 1)
                                 for i in range(1, 9)]), 16),
            ("8 bits", output(8, [(i * 10 ** 6, i * 3906 + 150, 1)
                                  for i in range(1, 9)]), 16),
            ("a slot of 30,003",
             report_line("FNV1A_Velmora", 10 ** 6, 1, 30_003, 133_221_444)
             + "\n" + support.REAL_LINES[1] + "\n", 2),
        )
        for name, text, rows in cases:
            with self.subTest(name=name):
                result = self.run_ok([], stdin_text=text)
                _, table = table_rows(result.stdout)
                self.assertEqual(len(table), rows)
                self.assertIn("Summary of CRC32", result.stdout)
        # the deepest slot of 30,003 is told apart, by its deepest count
        self.assertRegex(result.stdout, r"FNV1A_Velmora: 1 look.*\n.*\n.*"
                         r"30003 in 1 slot.*\n  verdict        "
                         r"distinguishable .* by its deepest count")

    def test_a_lab_table_of_4096_slots_after_10_to_18_tours(self):
        lines = ["tours,hash,bits,max,at_max,free"]
        for k in range(1, 6):
            n = k * 10 ** 17
            lines.append("%d,h,12,%d,1,0" % (n, n // 4096 + 10 ** 8))
        result = self.run_ok([], stdin_text="\n".join(lines) + "\n")
        _, table = table_rows(result.stdout)
        self.assertEqual(len(table), 5)
        # 10^8 above the mean of 2.44e13 is 6.4 sd of one slot
        self.assertAlmostEqual(float(table[-1][5]),
                               within(HANG, prob_max_at_least,
                                      5 * 10 ** 17,
                                      5 * 10 ** 17 // 4096 + 10 ** 8, 4096),
                               places=4)


if __name__ == "__main__":
    unittest.main()
