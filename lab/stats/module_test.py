#!/usr/bin/python3
"""The leaptrail_stats module: its laws of a report line's figures against
exact references, and its judging and verdict against the lab's own output.

module_fixture_bits12.json is the output of the command in its provenance
(the lab's JSON, less the reports' spectrum and window fields): the lab's
judged figures at each look and its verdicts over them.

Run with the module's directory on PYTHONPATH. Exits with status 77
(skipped) where the module or mpmath is absent.
"""

import json
import math
import os
import sys
import unittest
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    import mpmath
    from mpmath import mpf
except ModuleNotFoundError:
    print("module_test: python3-mpmath is not installed; skipped")
    sys.exit(77)
try:
    import leaptrail_stats as S
except ModuleNotFoundError as e:
    print(f"module_test: the leaptrail_stats module is not on PYTHONPATH ({e}); skipped")
    sys.exit(77)

sys.path.insert(0, HERE)
from stats_points_test import max_at_most_exact, occupied_law_exact  # noqa: E402

FIXTURE = os.path.join(HERE, "module_fixture_bits12.json")


def load_fixture():
    with open(FIXTURE) as f:
        return json.load(f)


def as_judged(figure):
    """A figure of the lab's JSON as the module's Judged; one that does not
    apply has no p there."""
    if not figure["applicable"]:
        return S.Judged(figure["figure"], figure["measured"], figure["expected"], 1.0, 0.0, applicable=False)
    return S.Judged(figure["figure"], figure["measured"], figure["expected"], figure["p"], figure["log2p"])


def ln(fraction):
    return float(mpmath.log(mpf(fraction.numerator) / fraction.denominator)) if fraction > 0 else -math.inf


class JudgingAsTheLab(unittest.TestCase):
    def test_each_look_judged_as_the_lab_judged_it(self):
        reports = load_fixture()["reports"]
        self.assertGreater(len(reports), 20)
        for r in reports:
            got = S.judge_look(tours=r["tours"], bits=r["bits"], max_low=r["max"], at_max_low=r["at_max"],
                               free_low=r["free"])
            want = [f for f in r["figures"] if f["figure"] in ("max_low", "free_low")]
            self.assertEqual([j.name for j in got], ["max_low", "free_low"])
            for j, f in zip(got, want):
                with self.subTest(hash=r["hash"], tours=r["tours"], figure=j.name):
                    self.assertEqual((j.measured, j.applicable), (f["measured"], f["applicable"]))
                    # The fixture's build and this one may round the last
                    # bit apart (another compiler, other fused operations).
                    for got_value, want_value in ((j.expected, f["expected"]), (j.p, f["p"]),
                                                  (j.surprise, f["log2p"])):
                        self.assertTrue(math.isclose(got_value, want_value, rel_tol=1e-12, abs_tol=1e-300),
                                        (got_value, want_value))

    def test_verdict_over_the_lab_figures_is_the_lab_verdict(self):
        document = load_fixture()
        for v in document["verdicts"]:
            reports = [r for r in document["reports"] if r["hash"] == v["hash"]]
            looks = [[as_judged(f) for f in r["figures"]] for r in reports]
            got = S.decide(looks, [r["tours"] for r in reports], document["provenance"]["level"])
            with self.subTest(hash=v["hash"]):
                self.assertEqual((got.distinguishable, got.figure, got.at_tours, got.first_flag_tours),
                                 (v["distinguishable"], v["figure"], v["at_tours"], v["first_flag_tours"]))
                for got_value, want_value in zip(
                        (got.p, got.surprise, got.raw_p, got.raw_surprise, got.measured, got.expected),
                        (v["p"], v["log2p"], v["raw_p"], v["raw_log2p"], v["measured"], v["expected"])):
                    self.assertTrue(math.isclose(got_value, want_value, rel_tol=1e-12, abs_tol=1e-300),
                                    (got_value, want_value))

    def test_verdict_over_a_report_lines_figures(self):
        # FNV-1a leaves twice the free slots an ideal hash does; the
        # others' low slots are ideal's, as far as the two figures tell.
        document = load_fixture()
        verdicts = {}
        for name in ("FNV1A_Velmora", "CRC32", "FNV-1a"):
            reports = [r for r in document["reports"] if r["hash"] == name]
            looks = [S.judge_look(r["tours"], r["bits"], r["max"], r["at_max"], r["free"]) for r in reports]
            verdicts[name] = S.decide(looks, [r["tours"] for r in reports], 0.01)
        self.assertTrue(verdicts["FNV-1a"].distinguishable)
        self.assertEqual(verdicts["FNV-1a"].figure, "free_low")
        self.assertEqual(verdicts["FNV-1a"].first_flag_tours, 500)
        self.assertFalse(verdicts["FNV1A_Velmora"].distinguishable)
        self.assertFalse(verdicts["CRC32"].distinguishable)
        self.assertLessEqual(verdicts["CRC32"].surprise, verdicts["CRC32"].raw_surprise)

    def test_no_look_no_verdict(self):
        v = S.decide([], [], 0.01)
        self.assertEqual((v.distinguishable, v.figure, v.p), (False, "", 1.0))

    def test_counts_out_of_range_refused(self):
        with self.assertRaises(TypeError):
            S.judge_look(tours=-1, bits=12, max_low=1, at_max_low=1, free_low=10)
        with self.assertRaises(TypeError):
            S.decide([[1.0]], [10], 0.01)

    def test_impossible_look(self):
        # More keys in the deepest slots than there are keys at all.
        deepest, _ = S.judge_look(tours=10, bits=12, max_low=5, at_max_low=3, free_low=4090)
        self.assertEqual((deepest.p, deepest.surprise), (0.0, sys.float_info.max))


class FigureList(unittest.TestCase):
    def test_the_lab_names_its_figures_in_the_order_of_the_list(self):
        listed = [f["name"] for f in S.figures()]
        self.assertEqual(len(listed), len(set(listed)))
        for report in load_fixture()["reports"]:
            named = [f["figure"] for f in report["figures"]]
            self.assertEqual(named, [n for n in listed if n in named])
        for f in S.figures():
            self.assertIn(f["sided"], ("one", "two"))
            self.assertIn(f["scope"], ("every", "wide", "second_reading"))


class LineLaws(unittest.TestCase):
    """Against exact fractions on small tables."""

    def test_free_slots_tails(self):
        for n, m in [(40, 16), (100, 256), (150, 64)]:
            law = occupied_law_exact(n, m)
            for free in sorted({0, 1, 2, m // 4, m // 2, m - 3}):
                d = m - free
                at_most, at_least = sum(law[d:]), sum(law[: d + 1])
                with self.subTest(n=n, m=m, free=free):
                    low, high = S.log_free_tails(n, m, free)
                    self.assertAlmostEqual(low, ln(at_most), delta=1e-6 * max(1, abs(low)))
                    self.assertAlmostEqual(high, ln(at_least), delta=1e-6 * max(1, abs(high)))
                    p = min(Fraction(1), 2 * min(at_most, at_least))
                    self.assertAlmostEqual(S.log_free_p(n, m, free), ln(p), delta=1e-6 * max(1, abs(ln(p))))

    def test_free_slots_mean_and_variance(self):
        for n, m in [(40, 16), (100, 256), (3, 2)]:
            law = occupied_law_exact(n, m)
            mean = sum((m - d) * p for d, p in enumerate(law))
            var = sum((m - d) ** 2 * p for d, p in enumerate(law)) - mean**2
            with self.subTest(n=n, m=m):
                self.assertAlmostEqual(S.expected_free(n, m), float(mean), delta=1e-12 * m)
                self.assertAlmostEqual(S.free_variance(n, m), float(var), delta=1e-9 * max(1, float(var)))
        # A million keys in 256 slots: the mean, e^-3900 or so, is no double.
        want = float(mpmath.log(256) + 10**6 * mpmath.log1p(-mpf(1) / 256))
        self.assertEqual(S.expected_free(10**6, 256), 0.0)
        self.assertAlmostEqual(S.log_expected_free(10**6, 256), want, delta=1e-9 * abs(want))

    def test_free_deviation(self):
        # Many free: in standard deviations.
        n, m, free = 10**6, 2**20, 400_000
        sd = math.sqrt(S.free_variance(n, m))
        self.assertAlmostEqual(S.free_deviation(n, m, free), (free - S.expected_free(n, m)) / sd, places=9)
        # Few free: the normal deviate of the mid-p tail of the exact law.
        mpmath.mp.dps = 40
        n, m = 150, 16
        law = occupied_law_exact(n, m)
        for free in (0, 1, 3):
            d = m - free
            above = sum(law[: d]) + law[d] / 2  # P(F > free) + P(F = free) / 2
            below = sum(law[d + 1:]) + law[d] / 2
            # The deviate of the smaller tail: P(Z >= z) = above, or P(Z <= z) = below.
            z = float(mpmath.sqrt(2) * mpmath.erfinv(1 - 2 * mpf(above.numerator) / above.denominator))
            if below < above:
                z = float(mpmath.sqrt(2) * mpmath.erfinv(2 * mpf(below.numerator) / below.denominator - 1))
            with self.subTest(free=free):
                self.assertAlmostEqual(S.free_deviation(n, m, free), z, delta=1e-9 * max(1, abs(z)))
        self.assertEqual(S.free_deviation(0, 256, 256), 0.0)

    def test_slots_with_and_deepest(self):
        for n, m in [(30, 8), (40, 4096), (12, 5)]:
            for c in (1, 2, 3, n // m + 2):
                q = Fraction(1, m)
                exact = m * math.comb(n, c) * q**c * (1 - q) ** (n - c)
                below = max_at_most_exact(n, m, c - 1)
                with self.subTest(n=n, m=m, c=c):
                    self.assertAlmostEqual(S.expected_slots_with(n, m, c), float(exact), delta=1e-9 * float(exact))
                    self.assertAlmostEqual(S.log_max_below(n, m, c), ln(below), delta=1e-6 * max(1, abs(ln(below))))
                    self.assertAlmostEqual(S.log_max_at_least(n, m, c), ln(1 - below),
                                           delta=1e-6 * max(1, abs(ln(1 - below))))
        self.assertEqual(S.expected_slots_with(5, 8, 6), 0.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
