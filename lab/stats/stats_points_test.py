#!/usr/bin/python3
"""The laws' tails of the lab's statistics against mpmath's arbitrary precision.

Run as: stats_points_test.py PATH_TO_stats_points. The tool reads lines
"law parameters..." and prints -log2 of each tail (the surprise); each must
agree with the value computed here to three significant digits. Run as
stats_points_test.py --module DIR, the same lines are evaluated by the
functions of the same names of the leaptrail_stats module found in DIR,
the one the analysis command calls. The points
run across each law's tails: moderate, far (p near 1e-300), and beyond
(p near 1e-5000 and 1e-200000).

The references are computed independently of the tool's methods:
- Poisson, binomial, chi-square: mpmath's regularized incomplete gamma and
  beta functions; normal: its erfc.
- The cells hit (D) and the deepest cell: exact integers (Stirling numbers,
  powers of polynomials) for small tables; for large ones, the exact
  coefficient of a generating function by numerical contour integration at
  high precision, checked against the exact integers where both apply.
Exits with status 77 (skipped) where mpmath, or with --module the module,
is absent.
"""

import math
import subprocess
import sys
import unittest
from fractions import Fraction

try:
    import mpmath
    from mpmath import mp, mpf
except ImportError:  # pragma: no cover
    print("stats_points_test: python3-mpmath is not installed; skipped")
    sys.exit(77)

TOOL = None
# The laws whose value is printed as it is, not as a tail's -log2.
VALUES = ("expected_max", "normal_upper_inverse")
MODULE = None  # leaptrail_stats, where its functions are tested in place of the tool
AGREEMENT = 5e-4  # relative, on -log2 p: three significant digits


def run_module(lines):
    out = []
    for line in lines:
        name, *values = line.split()
        value = getattr(MODULE, name)(*[float(v) for v in values])
        out.append(value if name in VALUES else -value / math.log(2))
    return out


def run_tool(lines):
    if MODULE is not None:
        return run_module(lines)
    out = subprocess.run([TOOL], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    return [float(v) for v in out.stdout.split()]


def surprise(p):
    """-log2 p of an mpmath number."""
    return float(-mpmath.log(p) / mpmath.log(2))


# ---------------------------------------------------------------------------
# Exact references for small tables.


def stirling2_row(n):
    """S(n, d) for d = 0..n, as integers."""
    row = [1]
    for i in range(1, n + 1):
        new = [0] * (i + 1)
        for d in range(1, i + 1):
            new[d] = d * (row[d] if d < len(row) else 0) + row[d - 1]
        row = new
    return row


def occupied_law_exact(n, m):
    """P(D = d) for d = 0..n, exactly: C(m, d) d! S(n, d) / m^n."""
    row = stirling2_row(n)
    total = Fraction(m) ** n
    law = []
    falling = 1
    for d in range(0, n + 1):
        law.append(Fraction(falling * row[d]) / total)
        falling *= m - d
    return law


def poly_power(base, exponent, degree):
    result = [Fraction(1)] + [Fraction(0)] * degree
    while exponent:
        if exponent & 1:
            result = poly_mul(result, base, degree)
        exponent >>= 1
        if exponent:
            base = poly_mul(base, base, degree)
    return result


def poly_mul(a, b, degree):
    r = [Fraction(0)] * (degree + 1)
    for i, x in enumerate(a):
        if x:
            for k in range(0, degree + 1 - i):
                if b[k]:
                    r[i + k] += x * b[k]
    return r


def max_at_most_exact(n, m, c):
    """P(max <= c) = n!/m^n [z^n] e_c(z)^m, exactly."""
    if c < 0:
        return Fraction(0)
    base = [Fraction(1, math.factorial(i)) if i <= c else Fraction(0) for i in range(n + 1)]
    return poly_power(base, m, n)[n] * math.factorial(n) / Fraction(m) ** n


def deepest_joint_exact(n, m, c, a):
    """P(max <= c, exactly a cells at c) = n!/m^n C(m, a) [z^n] (z^c/c!)^a e_{c-1}(z)^(m-a)."""
    if a * c > n or a > m:
        return Fraction(0)
    rest = n - a * c
    base = [Fraction(1, math.factorial(i)) if i <= c - 1 else Fraction(0) for i in range(rest + 1)]
    inner = poly_power(base, m - a, rest)[rest]
    return (inner * math.comb(m, a) * Fraction(1, math.factorial(c)) ** a * math.factorial(n) / Fraction(m) ** n)


# ---------------------------------------------------------------------------
# Contour integrals for large tables.


def contour(log_integrand, width):
    """ln of (1/2 pi) times the integral over theta in [-pi, pi] of
    exp(log_integrand(theta)).

    The integrand is largest at theta = 0 (a saddle point on the real axis)
    and falls as exp(-theta^2 / (2 width^2)) near it. The integral is taken
    in pieces at 8 and 64 widths from the peak, over the whole circle
    or, where 200 widths are less than pi, over [-200, 200] widths once the
    integrand is seen to be below e^-100 of its peak there."""
    peak = log_integrand(mpf(0))
    span = mp.pi
    if 200 * width < mp.pi:
        span = 200 * width
        edge = mpmath.re(log_integrand(span) - peak)
        assert edge < -100, edge  # what is left out is negligible
    f = lambda t: mpmath.exp(log_integrand(t) - peak)
    inner = [w * width for w in (8, 64) if w * width < span]
    points = [-span] + [-x for x in reversed(inner)] + [0] + inner + [span]
    value = mpmath.quad(f, points)
    return peak + mpmath.log(mpmath.re(value) / (2 * mp.pi))


def solve_increasing(f, target, lo, hi, steps=100):
    """x in [lo, hi] with f(x) = target, f increasing, by bisection in floats."""
    for _ in range(steps):
        mid = (lo + hi) / 2
        if f(mid) < target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def log_pochhammer_product(x, j):
    """ln prod_{i=1..j} (1 - i/x) for complex or real x (any branch: only its exp is used)."""
    return mpmath.loggamma(x) - mpmath.loggamma(x - j) - j * mpmath.log(x)


def geometric_sum_tail(j, m, k, upper):
    """P(E >= k) (upper) or P(E <= k) for E the sum of independent geometric
    counts with ratios i/m, i = 1..j, from its generating function
    G(z) = prod (1 - i/m)/(1 - i z/m):
      P(E <= k) = [z^k] G(z)/(1 - z) on |z| = r < 1,
      P(E >= k) = -[z^(k-1)] G(z)/(1 - z) on |z| = R in (1, m/j), the pole at 1 taken out."""
    m, j = mpf(m), mpf(j)
    const = log_pochhammer_product(m, j)

    def mean_at(s):  # E under the tilted law at z = e^s: sum i y/(1 - i y), y = e^s/m
        x = m / mpmath.exp(s)
        return float(x * (mpmath.digamma(x) - mpmath.digamma(x - j)) - j)

    top = float(mpmath.log(m / j))
    s = solve_increasing(mean_at, k, -60.0, top - 1e-12)
    # The reference is for tails away from the bulk, where the saddle point
    # is on the side of the unit circle that the formula needs.
    assert (s > 0) == upper, (j, m, k, upper, s)
    s = mpf(s)
    radius = mpmath.exp(s)
    x = m / radius
    variance = x * x * (mpmath.psi(1, x - j) - mpmath.psi(1, x)) - x * (mpmath.digamma(x) - mpmath.digamma(x - j))
    width = 1 / mpmath.sqrt(abs(variance) + 1)
    power = k - 1 if upper else k

    def log_integrand(theta):
        z = radius * mpmath.expj(theta)
        return const - log_pochhammer_product(m / z, j) - mpmath.log(1 - z) - power * mpmath.log(z)

    value = contour(log_integrand, width)
    if upper:
        # -(1/2 pi i) times the contour integral: the integrand's value at 0 is negative there
        return mpmath.re(value - mpmath.log(-1))
    return mpmath.re(value)


def occupied_tail_contour(n, m, d, at_most):
    if at_most:
        return geometric_sum_tail(d, m, n - d, True)
    return geometric_sum_tail(d - 1, m, n - d, False)


def max_at_most_contour(n, m, c):
    """ln P(max <= c) = ln [n!/m^n [z^n] e_c(z)^m], on the circle through the saddle."""
    target = n / m

    def mean_of_log(x):  # in floats: any radius gives the exact integral, this one only keeps it well shaped
        logs = [i * x - math.lgamma(i + 1) for i in range(c + 1)]
        top = max(logs)
        terms = [math.exp(v - top) for v in logs]
        return sum(i * t for i, t in enumerate(terms)) / sum(terms)

    x = solve_increasing(mean_of_log, target, math.log(target) - 50, math.log(target) + 50)
    lam = mpmath.exp(mpf(x))
    mpn, mpm = mpf(n), mpf(m)

    coefficients = [1 / mpmath.factorial(i) for i in range(c + 1)]

    def log_ec(z):  # by Horner's rule
        v = coefficients[c]
        for a in reversed(coefficients[:c]):
            v = v * z + a
        return mpmath.log(v)

    def log_integrand(theta):
        z = lam * mpmath.expj(theta)
        return mpm * log_ec(z) - mpn * mpmath.log(z)

    terms = [lam**i / mpmath.factorial(i) for i in range(c + 1)]
    total = mpmath.fsum(terms)
    mean = mpmath.fsum(i * t for i, t in enumerate(terms)) / total
    variance = mpmath.fsum(i * i * t for i, t in enumerate(terms)) / total - mean**2
    width = 1 / mpmath.sqrt(mpm * variance)
    value = contour(log_integrand, width)
    return mpmath.re(value) + mpmath.loggamma(mpn + 1) - mpn * mpmath.log(mpm)


# ---------------------------------------------------------------------------
# Many keys a cell (n/m in the thousands and beyond), where e_c has too many
# terms for Horner's rule and the contour's quadrature.


def log_e_partial(c, z, lam):
    """ln e_c(z), e_c(z) = 1 + z + ... + z^c/c!, for z near the real lam (any
    branch: only its exp times an integer is used). Well above c, by the
    terms from the top down, c!/(c-j)! z^-j, which fall at least as fast as
    (c/lam)^j; otherwise as e^z Q(c + 1, z), with Q = 1 - P the regularized
    incomplete gamma function and P(a, z) = z^a e^-z / Gamma(a + 1)
    1F1(1; a + 1; z), at a precision raised by the digits Q's subtraction
    loses, at most -log10 of the bound f(c) / (1 - c/lam) of Q(c + 1, lam)."""
    if c < 0:
        return mpmath.ninf
    if lam > 1.05 * c:
        total, term, floor = mpf(1), mpf(1), mpf(10) ** (-mp.dps - 5)
        for i in range(c):
            term *= (c - i) / z
            total += term
            if abs(term) < floor * abs(total):
                break
        return c * mpmath.log(z) - mpmath.loggamma(c + 1) + mpmath.log(total)
    lost = 5
    if lam > c:
        log_bound = c * math.log(lam) - lam - math.lgamma(c + 1) - math.log1p(-c / lam)
        lost += int(-log_bound / math.log(10))
    a = c + 1
    with mpmath.extradps(lost):
        p = mpmath.exp(a * mpmath.log(z) - z - mpmath.loggamma(a + 1)) * mpmath.hyp1f1(1, a + 1, z, maxterms=10**8)
        return z + mpmath.log(1 - p)


def lattice_coefficient(log_g, deviation):
    """ln [z^n] of a power series, from exp(log_g(theta)) = the series at
    z = r e^(i theta) times (r e^(i theta))^-n, whose coefficients (times
    r^k) are log-concave in k with the given deviation: the mean of N = 24
    deviations' points around the circle, exactly the coefficient plus those
    of n +- N, n +- 2N, ..., which are below e^-250 of it. The points end
    once below e^-110 of the first, and each conjugate pair is taken once."""
    points = int(math.ceil(24 * deviation)) + 1
    step = 2 * mp.pi / points
    peak = log_g(mpf(0))
    total = mpf(1)
    for j in range(1, points // 2 + 1):
        v = log_g(j * step) - peak
        total += (1 if 2 * j == points else 2) * mpmath.re(mpmath.exp(v))
        if mpmath.re(v) < -110:
            break
    return mpmath.re(peak) + mpmath.log(total / points)


def max_at_most_lattice(n, m, c):
    """ln P(max <= c) = ln [n!/m^n [z^n] e_c(z)^m], at the radius where the
    law of one count given that it is at most c has the mean n/m."""
    target = n / m
    mean_at = lambda x: float(mpmath.exp(x + log_e_partial(c - 1, mpf(math.exp(x)), math.exp(x)) -
                                         log_e_partial(c, mpf(math.exp(x)), math.exp(x))))
    # To 2^-40: any radius gives the coefficient, this one only keeps the terms well shaped.
    x = solve_increasing(mean_at, target, math.log(target) - 1, math.log(target) + 3, steps=42)
    lam = mpf(math.exp(x))
    e0, e1, e2 = (log_e_partial(c - i, lam, float(lam)) for i in range(3))
    mean = lam * mpmath.exp(e1 - e0)
    variance = lam * lam * mpmath.exp(e2 - e0) + mean - mean * mean
    mpn, mpm = mpf(n), mpf(m)

    def log_g(theta):
        return mpm * log_e_partial(c, lam * mpmath.expj(theta), float(lam)) - mpn * (mpmath.log(lam) + 1j * theta)

    return lattice_coefficient(log_g, math.sqrt(float(m * variance))) + mpmath.loggamma(mpn + 1) - mpn * mpmath.log(mpm)


def expected_max_lattice(n, m):
    """E[max] = sum over c of P(max > c), every P(max <= c) by the lattice at
    the one radius lam = n/m, where the partial sums of z^k/k! give every
    e_c(z) at once. The max is at least n/m; from there each term is 1 to
    10^-25 while the bound P(max <= c) <= P(Bin(n, 1/m) <= c)^m (the counts
    are negatively associated) is below 10^-25. The terms of e_c below 20
    deviations under lam, below e^-190 of it, are left out; the sum ends once
    a term is below 10^-20."""
    lam, p = mpf(n) / m, 1 / mpf(m)
    deviation = math.sqrt(float(lam))
    c = math.ceil(n / m)
    last = int(math.ceil(float(lam) + 12 * deviation))
    # P(Bin(n, 1/m) > c), by the sums of its terms from the top (below 10^-30
    # of it past 12 deviations).
    term = mpmath.exp(mpmath.loggamma(n + 1) - mpmath.loggamma(c + 1) - mpmath.loggamma(n - c + 1) +
                      c * mpmath.log(p) + (n - c) * mpmath.log1p(-p))
    terms = [term]
    for k in range(c, last):
        term *= (n - k) / mpf(k + 1) * p / (1 - p)
        terms.append(term)
    above = mpmath.fsum(terms[1:])
    while m * mpmath.log1p(-above) < -57.5:
        c += 1
        above -= terms[c - math.ceil(n / m)]
    first, low = c, max(0, int(float(lam) - 20 * deviation))
    mpn, mpm = mpf(n), mpf(m)

    def log_partials(theta):  # ln e_c(z) - lam for c = first..last
        z = lam * mpmath.expj(theta)
        term = mpmath.exp(low * mpmath.log(z) - mpmath.loggamma(low + 1) - lam)
        total, out = term, []
        for k in range(low + 1, last + 1):
            term *= z / k
            total += term
            if k >= first:
                out.append(mpmath.log(total))
        return out

    points = int(math.ceil(24 * math.sqrt(n))) + 1
    step = 2 * mp.pi / points
    peak = [mpmath.re(v) for v in log_partials(mpf(0))]
    sums = [mpf(1)] * len(peak)
    for j in range(1, points // 2 + 1):
        worst, weight = mpmath.ninf, 1 if 2 * j == points else 2
        for i, v in enumerate(log_partials(j * step)):
            d = mpm * (v - peak[i]) - 1j * mpn * j * step
            sums[i] += weight * mpmath.re(mpmath.exp(d))
            worst = max(worst, mpmath.re(d))
        if worst < -110:
            break
    const = mpmath.loggamma(mpn + 1) - mpn * mpmath.log(mpm * lam) + mpm * lam
    total = mpf(first)
    for i, s in enumerate(sums):
        q = mpmath.exp(mpm * peak[i] + const + mpmath.log(s / points))
        total += 1 - q
        if 1 - q < mpf("1e-20"):
            return total
    raise AssertionError("the terms did not fall below 10^-20")


# ---------------------------------------------------------------------------


class Laws(unittest.TestCase):
    def check(self, rows):
        """rows: (line for the tool, reference -log2 p)."""
        got = run_tool([line for line, _ in rows])
        for (line, want), have in zip(rows, got):
            with self.subTest(line=line):
                want = float(want)
                self.assertTrue(math.isfinite(have), f"{line}: {have}")
                self.assertLessEqual(abs(have - want), AGREEMENT * max(abs(want), 1e-3), f"{line}: {have} vs {want}")

    def test_poisson(self):
        mp.dps = 40
        rows = []
        for mu, k in [(10, 25), (10, 3), (1000, 1100), (1000, 905), (1e6, 1003000), (100, 560), (10, 2020),
                      (1, 40000), (5000, 100), (1e4, 12500), (2.5, 0), (0.01, 3)]:
            rows.append((f"poisson_upper {mu} {k}", surprise(mpmath.gammainc(k, 0, mu, regularized=True))
                         if k > 0 else 0.0))
        for mu, k in [(10, 2), (1000, 900), (5000, 3000), (1e4, 100), (1e5, 0), (3e5, 10)]:
            rows.append((f"poisson_lower {mu} {k}", surprise(mpmath.gammainc(k + 1, mu, mpmath.inf, regularized=True))))
        self.check(rows)

    def test_binomial(self):
        mp.dps = 40

        def pmf(n, p, k):
            return mpmath.exp(mpmath.loggamma(n + 1) - mpmath.loggamma(k + 1) - mpmath.loggamma(n - k + 1) +
                              k * mpmath.log(p) + (n - k) * mpmath.log1p(-p))

        def tail(n, p, k, step):
            # The terms from k away from the mean fall: summed until below 10^-30 of the sum.
            n, p = mpf(n), mpf(p)
            t = pmf(n, p, k)
            total, i = t, k
            while True:
                t *= (n - i) / (i + 1) * p / (1 - p) if step > 0 else i / (n - i + 1) * (1 - p) / p
                i += step
                if not 0 <= i <= n:
                    break
                total += t
                if t < mpf("1e-30") * total:
                    break
            return total

        rows = []
        for n, p, k in [(1000, 0.01, 20), (1000, 0.01, 200), (1e6, 2**-27, 3), (1e9, 2**-27, 40), (1e9, 2**-27, 400),
                        (4000, 0.5, 3900), (1e5, 0.3, 60000), (50, 0.1, 50), (1e10, 2**-27, 80),
                        (1e6, 0.5, 999000)]:  # the last near 10^-297,000
            rows.append((f"binomial_upper {n:.17g} {p:.17g} {k}", surprise(tail(n, p, k, 1))))
        for n, p, k in [(1000, 0.01, 3), (1e6, 0.5, 498000), (4000, 0.5, 100), (1e5, 0.3, 20000), (1e6, 0.001, 0),
                        (1e10, 2**-27, 70000)]:
            rows.append((f"binomial_lower {n:.17g} {p:.17g} {k}", surprise(tail(n, p, k, -1))))
        # Near the mean, where the terms are many: mpmath's incomplete beta.
        rows.append(("binomial_upper 1000 0.3 310", surprise(mpmath.betainc(310, 691, 0, mpf("0.3"), regularized=True))))
        self.check(rows)

    def test_binomial_terms(self):
        # One term of the law, at counts where lgamma's differences keep no digit.
        mp.dps = 40
        rows = []
        for n, p, k in [(10, 0.3, 0), (10, 0.3, 3), (1000, 0.01, 20), (1e6, 2**-27, 3), (1e10, 2**-27, 80),
                        (1e11, 2**-30, 95), (1e11, 2**-8, 390_625_000), (1e11, 2**-8, 389_000_000), (50, 0.1, 50)]:
            n, p = mpf(n), mpf(p)
            pmf = mpmath.exp(mpmath.loggamma(n + 1) - mpmath.loggamma(k + 1) - mpmath.loggamma(n - k + 1) +
                             k * mpmath.log(p) + (n - k) * mpmath.log1p(-p))
            rows.append((f"binomial_pmf {float(n):.17g} {float(p):.17g} {k}", surprise(pmf)))
        self.check(rows)

    def test_normal_inverse(self):
        # x from ln P(Z >= x), near the middle, in the tails and past a double's range.
        mp.dps = 40
        lines, want = [], []
        for x in [-3, -0.5, 0.25, 2, 8.5, 37.5, 100, 1000]:
            log_p = mpmath.log(mpmath.erfc(mpf(x) / mpmath.sqrt(2)) / 2)
            lines.append(f"normal_upper_inverse {float(log_p):.17g}")
            want.append(x)
        for line, x, have in zip(lines, want, run_tool(lines)):
            with self.subTest(line=line):
                self.assertAlmostEqual(have, x, delta=1e-9 * max(1, abs(x)))

    def test_normal(self):
        mp.dps = 40
        rows = []
        for x in [0.5, 2, 5, 8.5, 20, 37.5, 100, 1000, -3]:
            rows.append((f"normal_upper {x}", surprise(mpmath.erfc(mpf(x) / mpmath.sqrt(2)) / 2)))
            rows.append((f"normal_lower {-x}", surprise(mpmath.erfc(mpf(x) / mpmath.sqrt(2)) / 2)))
        self.check(rows)

    def test_chi_squared(self):
        mp.dps = 40
        rows = []
        for df, x in [(3, 7.8), (23, 40), (4, 1500), (23, 3000), (10, 23000), (60, 940000), (1, 0.01)]:
            ref = mpmath.gammainc(mpf(df) / 2, mpf(x) / 2, mpmath.inf, regularized=True)
            rows.append((f"chi2_upper {df} {x}", surprise(ref)))
        self.check(rows)

    def test_occupied_small_tables_exactly(self):
        # Every tail of D for tables small enough for exact integers.
        rows = []
        for n, m in [(2, 2**27), (10, 256), (40, 16), (100, 256), (150, 64), (120, 2**32), (60, 4)]:
            law = occupied_law_exact(n, m)
            top = min(n, m)
            for d in sorted({1, 2, top // 3, top // 2, top - 2, top - 1, max(1, top - 5)}):
                if not 1 <= d <= top:
                    continue
                at_most, at_least = sum(law[: d + 1]), sum(law[d:])
                rows.append((f"occupied_at_most {n} {m} {d}", surprise(mpf(at_most.numerator) / at_most.denominator)))
                rows.append((f"occupied_at_least {n} {m} {d}",
                             surprise(mpf(at_least.numerator) / at_least.denominator)))
        mp.dps = 60
        self.check(rows)

    def test_contour_reference_matches_exact_integers(self):
        # The large-table reference itself, where the exact integers reach.
        mp.dps = 40
        # D's mean: 82.8 of 100 keys in 256 cells, 57.9 of 150 in 64.
        for n, m, d, at_most in [(100, 256, 78, True), (100, 256, 88, False), (100, 256, 40, True),
                                 (120, 2**32, 118, True), (150, 64, 54, True), (150, 64, 61, False),
                                 (150, 64, 64, False)]:
            law = occupied_law_exact(n, m)
            exact = sum(law[: d + 1]) if at_most else sum(law[d:])
            ref = occupied_tail_contour(n, m, d, at_most)
            with self.subTest(n=n, m=m, d=d, at_most=at_most):
                self.assertAlmostEqual(float(ref), float(mpmath.log(mpf(exact.numerator) / exact.denominator)),
                                       delta=1e-9 * max(1, abs(float(ref))))
        for n, m, c in [(100, 256, 2), (100, 256, 3), (200, 8, 35), (64, 2**20, 1)]:
            exact = max_at_most_exact(n, m, c)
            ref = max_at_most_contour(n, m, c)
            with self.subTest(n=n, m=m, c=c):
                self.assertAlmostEqual(float(ref), float(mpmath.log(mpf(exact.numerator) / exact.denominator)),
                                       delta=1e-9 * max(1, abs(float(ref))))
        # The lattice of many keys a cell, by both of its ways to e_c: 100
        # keys a cell, one and two above (the terms from the top) and ten.
        for n, m, c in [(100, 256, 3), (200, 8, 35), (64, 2**20, 1), (400, 4, 101), (400, 4, 102), (400, 4, 110)]:
            exact = max_at_most_exact(n, m, c)
            ref = max_at_most_lattice(n, m, c)
            with self.subTest(n=n, m=m, c=c, reference="lattice"):
                self.assertAlmostEqual(float(ref), float(mpmath.log(mpf(exact.numerator) / exact.denominator)),
                                       delta=1e-9 * max(1, abs(float(ref))))
        for n, m in [(100, 4), (80, 8)]:
            exact, c = Fraction(-(-n // m)), -(-n // m)  # 1 for each c below n/m
            while True:
                above = 1 - max_at_most_exact(n, m, c)
                exact += above
                if above < Fraction(1, 10**25):
                    break
                c += 1
            with self.subTest(n=n, m=m, reference="lattice"):
                self.assertAlmostEqual(float(expected_max_lattice(n, m)), float(exact), delta=1e-12 * float(exact))

    def test_occupied_large_tables(self):
        mp.dps = 50
        two27, two32, two64 = 2**27, 2**32, 2**64
        rows = []
        # (n, m, d, at_most): slots at a run's sizes, 32-bit values, and 64-bit ones.
        # (n, m, d, D <= d or D >= d), D's mean and deviation in the comments.
        points = [
            # Slots of a run's table: 996,284 +- 61 at a million keys.
            (10**6, two27, 996_134, True),  # moderate
            (10**6, two27, 996_414, False),
            (10**6, two27, 994_800, True),  # far
            (10**6, two27, 992_000, True),  # beyond
            # 70,503,668 +- 3,307 at 10^8 keys.
            (10**8, two27, 70_490_000, True),
            (10**8, two27, 70_520_000, False),
            (10**8, two27, 70_000_000, True),
            (10**8, two27, 67_000_000, True),  # p near 10^-244,000
            (10**8, two27, 71_500_000, False),
            (10**8, two27, 70_502_000, True),  # within a deviation of the mean
            (10**8, two27, 70_505_000, False),
            # 134,139,733 +- 279 at 10^9 keys (78,000 free).
            (10**9, two27, 134_138_800, True),
            (10**9, two27, 134_141_000, False),
            (10**9, two27, 134_100_000, True),
            # 32-bit values: 116.4 collisions at a million keys.
            (10**6, two32, 10**6 - 150, True),
            (10**6, two32, 10**6 - 90, False),
            (10**6, two32, 10**6 - 3093, True),  # FNV1A_Velmora's repeats
            (999_999, two32, 999_999 - 813_166, True),  # CRC32's neighbour repeats
            # 892,117,359 +- 8,893 at 10^9 keys; 3,876,376,935 +- 16,817 at 10^10.
            (10**9, two32, 892_080_000, True),
            (10**9, two32, 892_150_000, False),
            (10**9, two32, 890_000_000, True),
            (10**10, two32, 3_876_300_000, True),
            (10**10, two32, 3_876_450_000, False),
            (10**10, two32, 3_800_000_000, True),
            (10**9, two32, 892_112_000, True),
            (10**9, two32, 892_122_000, False),
            # 64-bit values: 0.027 collisions expected at 10^9 keys.
            (10**9, two64, 10**9 - 1, True),
            (10**9, two64, 10**9 - 70, True),
            # Smaller tables: 260,901 +- 163 and 1,289,072 +- 447.
            (3 * 10**5, 2**20, 250_000, True),
            (3 * 10**5, 2**20, 261_400, False),
            (2 * 10**6, 2**21, 1_292_000, False),
            (2 * 10**6, 2**21, 1_280_000, True),
            # A full table, 1.74 free slots expected: none free, and 12 or more.
            (14 * 2**21, 2**21, 2**21, False),
            (14 * 2**21, 2**21, 2**21 - 12, True),
        ]
        for n, m, d, at_most in points:
            ref = occupied_tail_contour(n, m, d, at_most)
            rows.append((f"occupied_at_{'most' if at_most else 'least'} {n} {m} {d}", float(-ref / mpmath.log(2))))
        self.check(rows)

    def test_occupied_documented_cases(self):
        # Two keys in one slot of 2^27: 2^-27 exactly.
        self.check([("occupied_at_most 2 134217728 1", 27.0)])

    def test_deepest_cell_small_tables_exactly(self):
        rows = []
        for n, m in [(6, 4), (12, 5), (30, 8), (20, 256), (40, 4096)]:
            joint = {}
            for c in range(0, n + 1):
                for a in range(0, min(m, n // max(c, 1)) + 1):
                    if c >= 1 or a == m:
                        joint[(c, a)] = deepest_joint_exact(n, m, c, a) if c >= 1 else Fraction(0)
            q = [max_at_most_exact(n, m, c) for c in range(n + 1)]
            mean = sum(1 - q[c] for c in range(n + 1))
            rows.append((f"expected_max {n} {m}", None, float(mean)))
            for c in sorted({1, 2, 3, n // m + 1, n // m + 2, n // 2, n}):
                if not 1 <= c <= n:
                    continue
                rows.append((f"max_at_most {n} {m} {c}", q[c], None))
                rows.append((f"max_above {n} {m} {c}", 1 - q[c], None))
                for k in (1, 2, 3):
                    upper = (1 - q[c]) + sum(v for (cc, a), v in joint.items() if cc == c and a >= k)
                    lower = q[c - 1] + sum(v for (cc, a), v in joint.items() if cc == c and 1 <= a <= k)
                    rows.append((f"deepest_upper {n} {m} {c} {k}", upper, None))
                    rows.append((f"deepest_lower {n} {m} {c} {k}", lower, None))
        rows = [(line, p, v) for line, p, v in rows if v is not None or p > 0]
        got = run_tool([line for line, _, _ in rows])
        mp.dps = 60
        for (line, p, value), have in zip(rows, got):
            with self.subTest(line=line):
                if value is not None:
                    self.assertAlmostEqual(have, value, delta=1e-9 * value)
                else:
                    want = surprise(mpf(p.numerator) / p.denominator)
                    self.assertLessEqual(abs(have - want), AGREEMENT * max(abs(want), 1e-3), f"{line}: {have} vs {want}")

    def test_deepest_cell_large_tables(self):
        mp.dps = 40
        two27 = 2**27
        rows = []
        for n, m, c in [(10**6, two27, 2), (10**6, two27, 3), (10**6, two27, 4), (10**8, two27, 8), (10**8, two27, 10),
                        (10**9, two27, 20), (10**9, two27, 22), (10**9, two27, 12), (10**10, two27, 110),
                        (10**10, two27, 125), (10**10, two27, 95), (4096, 256, 25), (4096, 256, 30),
                        (300, 4096, 2), (300, 4096, 3), (2000, 1024, 6), (500, 256, 5), (1000, 2**20, 2),
                        (10**9, two27, 9)]:  # the last a table far too even, p near 10^-25,000,000
            ref = max_at_most_contour(n, m, c)
            rows.append((f"max_at_most {n} {m} {c}", float(-ref / mpmath.log(2))))
            if ref > -30:
                rows.append((f"max_above {n} {m} {c}", surprise(-mpmath.expm1(ref))))
        self.check(rows)

    def test_deepest_cell_many_keys_a_slot(self):
        # From 10^4 keys a slot up, where the tool takes the law of a count
        # cut at c in closed form: c one and two above n/m (a table far too
        # even, each count cut near its mean), and some deviations above;
        # below n/m the max cannot be.
        mp.dps = 40
        rows = []
        for lam, m, counts, deviations in [(10**4, 256, (1, 2), (0.5, 2, 4)), (10**4, 2**16, (1, 2), (2,)),
                                           (10**5, 2**32, (1, 2), (2,)), (10**6, 256, (1,), (0.5, 4)),
                                           (10**7, 2**16, (1, 2), ()), (10**7, 2**32, (1,), ())]:
            n, sd = lam * m, math.sqrt(lam)
            for c in [lam + a for a in counts] + [math.floor(lam + a * sd) for a in deviations]:
                ref = max_at_most_lattice(n, m, c)
                rows.append((f"max_at_most {n} {m} {c}", float(-ref / mpmath.log(2))))
                rows.append((f"max_above {n} {m} {c}", surprise(-mpmath.expm1(ref))))
            rows.append((f"max_above {n} {m} {math.floor(lam - 3 * sd)}", 0.0))
        # n/m = 33,000,000.37, not a count: the least c the max can be, and one more.
        n, m = 2162688024248, 2**16
        for c in (33000001, 33000002):
            rows.append((f"max_at_most {n} {m} {c}", float(-max_at_most_lattice(n, m, c) / mpmath.log(2))))
        self.check(rows)

    def test_deepest_count_many_keys_a_slot(self):
        # 10^4 keys a slot in 256, 200 deep (two deviations above): the terms
        # of test_deepest_count_large_tables, each rest by the lattice. The
        # slots at 200 are few: P(A > 8) is below 10^-12 of P(max = c).
        mp.dps = 40

        def log_term(a, n=2560000, m=256, c=10200):
            rest = n - a * c
            return (mpmath.loggamma(m + 1) - mpmath.loggamma(a + 1) - mpmath.loggamma(m - a + 1) +
                    mpmath.loggamma(n + 1) - mpmath.loggamma(rest + 1) - a * mpmath.loggamma(c + 1) -
                    a * c * mpmath.log(m) + rest * mpmath.log1p(-mpf(a) / m) + max_at_most_lattice(rest, m - a, c - 1))

        n, m, c = 2560000, 256, 10200
        terms = {a: log_term(a) for a in range(1, 9)}
        below, at_most = max_at_most_lattice(n, m, c - 1), max_at_most_lattice(n, m, c)
        rows = []
        for k in (1, 2):
            lower = mpmath.log(mpmath.exp(below) + mpmath.fsum(mpmath.exp(terms[a]) for a in range(1, k + 1)))
            upper = mpmath.log(-mpmath.expm1(at_most) + mpmath.fsum(mpmath.exp(terms[a]) for a in terms if a >= k))
            rows.append((f"deepest_lower {n} {m} {c} {k}", float(-lower / mpmath.log(2))))
            rows.append((f"deepest_upper {n} {m} {c} {k}", float(-upper / mpmath.log(2))))
        # 10^6 keys a slot in 256, c two above: P(max < c) + P(max = c, A = 1),
        # whose second term is far below the first (once the max is at most
        # c, a third of the slots are at c), and P(max >= c).
        n, m, c = 256000000, 256, 1000002
        below = max_at_most_lattice(n, m, c - 1)
        lower = mpmath.log(mpmath.exp(below) + mpmath.exp(log_term(1, n, m, c)))
        rows.append((f"deepest_lower {n} {m} {c} 1", float(-lower / mpmath.log(2))))
        rows.append((f"deepest_upper {n} {m} {c} 1", surprise(-mpmath.expm1(below))))
        self.check(rows)

    def test_deepest_count_large_tables(self):
        # P(max <= c, A = a) = C(m, a) n!/(c!^a (n - ac)!) m^-ac (1 - a/m)^(n - ac)
        # P(max <= c - 1 | n - ac keys in m - a cells), each term from the
        # exact law of the rest: a product for c - 1 = 1, a contour integral
        # otherwise.
        mp.dps = 40

        def log_rest(n, m, c):
            if c == 1:
                return mpmath.loggamma(m + 1) - mpmath.loggamma(m - n + 1) - n * mpmath.log(m)
            return max_at_most_contour(n, m, c)

        def log_term(n, m, c, a):
            rest = n - a * c
            return (mpmath.loggamma(m + 1) - mpmath.loggamma(a + 1) - mpmath.loggamma(m - a + 1) +
                    mpmath.loggamma(n + 1) - mpmath.loggamma(rest + 1) - a * mpmath.loggamma(c + 1) -
                    a * c * mpmath.log(m) + rest * mpmath.log1p(-mpf(a) / m) + log_rest(rest, m - a, c - 1))

        rows = []
        # At a million keys in 2^27 slots the deepest count is 2 with chance
        # e^-9.2, with 3,725 slots at it on average: at most 3,600 and 3,725.
        for k in (3600, 3725):
            terms = [log_term(10**6, 2**27, 2, a) for a in range(1, k + 1)]
            lower = mpmath.log(mpmath.fsum(mpmath.exp(t) for t in terms) + mpmath.exp(log_rest(10**6, 2**27, 1)))
            rows.append((f"deepest_lower {10**6} {2**27} 2 {k}", float(-lower / mpmath.log(2))))
        # 4,096 keys in 256 slots: 25 deep (28.4 expected), in 1 or 2 slots or more.
        n, m, c = 4096, 256, 25
        terms = {a: log_term(n, m, c, a) for a in range(1, 26)}  # P(A > 25) is below 10^-14 of it
        below, at_most = max_at_most_contour(n, m, c - 1), max_at_most_contour(n, m, c)
        for k in (1, 2):
            lower = mpmath.log(mpmath.exp(below) + mpmath.fsum(mpmath.exp(terms[a]) for a in range(1, k + 1)))
            upper = mpmath.log(-mpmath.expm1(at_most) + mpmath.fsum(mpmath.exp(terms[a]) for a in terms if a >= k))
            rows.append((f"deepest_lower {n} {m} {c} {k}", float(-lower / mpmath.log(2))))
            rows.append((f"deepest_upper {n} {m} {c} {k}", float(-upper / mpmath.log(2))))
        self.check(rows)

    def test_expected_maximum(self):
        # E[max] = sum over c of P(max > c). Below the first c where
        # P(slot <= c)^m, a bound of P(max <= c) (the counts are negatively
        # associated), reaches 10^-25, each term is 1 to that.
        mp.dps = 30
        two27 = 2**27
        rows = [("expected_max 2 134217728", 1 + 2**-27)]
        for n, m in [(10**6, two27), (10**8, two27), (2048, 256)]:
            c = 0
            while m * mpmath.log(mpmath.betainc(c + 1, n - c, 1 / mpf(m), 1, regularized=True)) < -57.5:
                c += 1
            total = mpf(c)
            while True:
                q = mpmath.exp(max_at_most_contour(n, m, c)) if c * m >= n and c >= 1 else mpf(0)
                total += 1 - q
                if 1 - q < mpf("1e-20"):
                    break
                c += 1
            rows.append((f"expected_max {n} {m}", float(total)))
        got = run_tool([line for line, _ in rows])
        for (line, want), have in zip(rows, got):
            with self.subTest(line=line):
                self.assertAlmostEqual(have, want, delta=1e-6 * want)

    def test_expected_maximum_many_keys_a_slot(self):
        # 16,384 keys a slot, where the sum of the tool goes in steps of more
        # than one count, against every count's term by the lattice: within
        # 0.01.
        mp.dps = 40
        cases = [(2**22, 2**8), (2**30, 2**16)]
        rows = [(f"expected_max {n} {m}", float(expected_max_lattice(n, m))) for n, m in cases]
        got = run_tool([line for line, _ in rows])
        for (line, want), have in zip(rows, got):
            with self.subTest(line=line):
                self.assertAlmostEqual(have, want, delta=0.01)


if __name__ == "__main__":
    if len(sys.argv) < 2 or (sys.argv[1] == "--module" and len(sys.argv) < 3):
        print("usage: stats_points_test.py PATH_TO_stats_points | --module DIR", file=sys.stderr)
        sys.exit(2)
    if sys.argv[1] == "--module":
        sys.path.insert(0, sys.argv[2])
        del sys.argv[1:3]
        try:
            import leaptrail_stats as MODULE
        except ModuleNotFoundError as e:
            print(f"stats_points_test: the leaptrail_stats module cannot be loaded ({e}); skipped")
            sys.exit(77)
    else:
        TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
