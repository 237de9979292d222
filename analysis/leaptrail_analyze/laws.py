"""The laws of an ideal random hash: n keys thrown independently and
uniformly into m slots.

At one look, what such a hash would show after the same n keys as a
report: its free slots and its deepest count, with their laws.  All of it
is computed in log space: with n up to 10^10 and m = 2^27 the raw powers
and binomial coefficients are far outside a double's range, and the
interesting probabilities are often far below 1e-16.

Over every look, how unusual the worst of them is.  A run reports every
hash again and again, and its figures are cumulative: the free slots
after 40,000,000 tours are most of those after 39,000,000.  The smallest
per-look p-value over hundreds of looks is therefore neither as rare as
one look's p-value says nor as common as treating the looks as
independent says.  Its law is worked out at exactly the looks a run made:

- free slots: by simulating the ideal free-slot count from look to look,
  each step drawn with its exact conditional mean and variance;
- deepest count: from the joint law of every slot's count over the looks,
  taking the slots as independent (exact up to a relative error below
  c^2/n, the gap between that law and the multinomial one at one look).
"""

import decimal
import functools
import math

import numpy as np
from scipy import special, stats


# Above this Chen-Stein bound on the distance between the free-slot count
# and a Poisson law of the same mean, the count is taken as normal instead.
POISSON_BOUND = 1e-4

# The deviate shown for a free count other than every slot at no key, the
# one case without a spread to measure it by.
MAX_DEVIATE = 37.0

_LOG_2PI = math.log(2.0 * math.pi)
_LOG_HALF = math.log(0.5)


# ---------------------------------------------------------------------------
# Terms and tails in log space, for counts up to 10^18 and beyond.
# ---------------------------------------------------------------------------

def logsumexp(logs):
    logs = list(logs)
    top = max(logs) if logs else -math.inf
    if top == -math.inf:
        return -math.inf
    return top + math.log(math.fsum(math.exp(x - top) for x in logs))


def log1mexp(x):
    """log(1 - e^x) for x <= 0, without losing a small e^x or 1 - e^x."""
    if x >= 0.0:
        return -math.inf
    if x > -0.6931471805599453:
        return math.log(-math.expm1(x))
    return math.log1p(-math.exp(x))


# Counts run to 10^18 and beyond, where log n! as a difference of lgamma
# values keeps no digit of a probability.  The binomial and Poisson terms
# are therefore written, after Loader, as Stirling's series plus the
# deviance bd0(x, mu) = x log(x/mu) + mu - x, each summed without
# cancellation.
def stirlerr(n):
    """log(n!) less Stirling's log(sqrt(2 pi n) (n/e)^n), for n >= 1."""
    if n <= 15.0:
        return (math.lgamma(n + 1.0) - (n + 0.5) * math.log(n) + n
                - 0.5 * _LOG_2PI)
    nn = n * n
    series = 1.0 / 1680 - 1.0 / (1188 * nn)
    series = 1.0 / 1260 - series / nn
    series = 1.0 / 360 - series / nn
    return (1.0 / 12 - series / nn) / n


def bd0(x, mu):
    """x log(x/mu) + mu - x, which is small where x is near mu: there it is
    summed as a series in v = (x - mu)/(x + mu) instead."""
    if x == 0.0:
        return mu
    if abs(x - mu) < 0.1 * (x + mu):
        v = (x - mu) / (x + mu)
        s = (x - mu) * v
        term = 2.0 * x * v
        v2 = v * v
        j = 1
        while True:
            term *= v2
            s_next = s + term / (2 * j + 1)
            if s_next == s:
                return s
            s = s_next
            j += 1
    return x * math.log(x / mu) + mu - x


def log_poisson_pmf(k, t, log_t=None):
    """log P(Poisson(t) = k); log_t is log t, for a t below a double's
    range."""
    if k < 0:
        return -math.inf
    if log_t is not None and t < 1e-300:
        return k * log_t - t - math.lgamma(k + 1.0)
    if k == 0:
        return -t
    if t == 0.0:
        return -math.inf
    k = float(k)
    return -stirlerr(k) - bd0(k, t) - 0.5 * (_LOG_2PI + math.log(k))


def log_falling_sum(log_ratios, count):
    """log of 1 + r_0 + r_0 r_1 + ..., the ratios falling and below 1 from
    the first on: log_ratios(i, j) gives log r_i .. log r_{j-1} as an
    array, and at most `count` of them are taken.  None if the sum needs
    more than a few hundred thousand terms."""
    total = 1.0
    log_term = 0.0
    done = 0
    block = 64
    while done < count:
        size = int(min(block, count - done))
        logs = log_term + np.cumsum(log_ratios(done, done + size))
        total += float(np.sum(np.exp(logs)))
        log_term = float(logs[-1])
        done += size
        if log_term < math.log(1e-17 * total):
            break
        if done > 400_000:
            return None
        block *= 2
    return math.log(total)


def log_saddle_tail(deviance, s, curvature):
    """log of the tail beyond x, far from the mean, by the saddle-point
    formula of Lugannani and Rice, P = Q(w) + phi(w) (1/u - 1/w): deviance
    is the exponent's drop from the mean to x (w = sqrt(2 deviance)), s the
    saddle point and curvature K''(s) (u = 2 sinh(s/2) sqrt(K''(s)), the
    lattice form).  x lies half a step beyond the tail's last count."""
    w = math.sqrt(2.0 * max(deviance, 0.0))
    u = abs(2.0 * math.sinh(0.5 * s)) * math.sqrt(curvature)
    if w < 1e-3 or u == 0.0:
        return float(special.log_ndtr(-w))
    mills = math.sqrt(0.5 * math.pi) * float(special.erfcx(w / math.sqrt(2.0)))
    inner = mills + 1.0 / u - 1.0 / w
    if not inner > 0.0:
        inner = mills
    return -deviance - 0.5 * _LOG_2PI + math.log(inner)


# Above this mean the Poisson tails come from the saddle-point formula
# (relative error of order 1/t, below 1e-8): summing the terms would take
# too many, and scipy's incomplete gamma loses digits out there.
_POISSON_SADDLE_FROM = 1e8


def _log_poisson_saddle(x, t):
    """log of the Poisson(t) tail beyond x (upper if x > t, else lower)."""
    return log_saddle_tail(bd0(x, t), math.log(x / t), x)


def log_poisson_upper(c, t, log_t=None):
    """log P(Poisson(t) >= c); log_t, if given, is log t (for a t below a
    double's range)."""
    if c <= 0:
        return 0.0
    tiny = log_t is not None and t < 1e-300
    if t == 0.0 and not tiny:
        return -math.inf
    if not tiny and t > _POISSON_SADDLE_FROM:
        x = c - 0.5
        tail = _log_poisson_saddle(x, t)
        return tail if x > t else log1mexp(tail)
    if not tiny and c - 1 < t:
        return log1mexp(log_poisson_lower(c - 1, t))
    # the terms fall from c on, by the factors t/(k + 1)
    first = log_poisson_pmf(c, t, log_t)
    lt = log_t if tiny else math.log(t)
    rest = log_falling_sum(
        lambda i, j: lt - np.log(np.arange(c + 1 + i, c + 1 + j, dtype=float)),
        math.inf)
    return first + rest


def log_poisson_lower(k, t, log_t=None):
    """log P(Poisson(t) <= k)."""
    if k < 0:
        return -math.inf
    if t == 0.0 or (log_t is not None and t < 1e-300):
        if t == 0.0:
            return 0.0
        return log1mexp(log_poisson_upper(k + 1, t, log_t))
    if t > _POISSON_SADDLE_FROM:
        x = k + 0.5
        tail = _log_poisson_saddle(x, t)
        return tail if x < t else log1mexp(tail)
    if k >= t:
        return log1mexp(log_poisson_upper(k + 1, t))
    # the terms fall from k down, by the factors j/t
    first = log_poisson_pmf(k, t)
    lt = math.log(t)
    rest = log_falling_sum(
        lambda i, j: np.log(np.arange(k - i, k - j, -1, dtype=float)) - lt, k)
    return first + rest


def truncated_poisson_tilt(lam, c):
    """The tilt of the saddle point behind P(max < c): t with
    E[Y | Y < c] = lam for Y ~ Poisson(t), 0 < lam < c - 1.

    Returns (log P(Y < c), t/lam - 1, log(Var(Y | Y < c)/lam), the
    Edgeworth term k4/8v^2 - 5 k3^2/24v^3 of one truncated count, t), or
    None where no saddle point is found.  With delta = t - E[Y | Y < c],
    in closed form t P(Y = c-1)/P(Y < c), the truncated law's cumulants
    follow from the Poisson identities as derivatives in log t:
        v = k1 - delta (c - 1 - k1),
        k3 = v - (t - v)(c - 1 - k1) + delta v,
        k4 = k3 - (t - k3)(c - 1 - k1) + 2 (t - v) v + delta k3.
    """
    top = c - 1.0

    def state(log_t):
        t = math.exp(log_t)
        log_keep = log_poisson_lower(c - 1, t)
        h = math.exp(log_poisson_pmf(c - 1, t) - log_keep)
        delta = t * h
        k1 = t - delta
        v = k1 - delta * (top - k1)
        series = (v < 1e-3 * k1 or k1 < 0.0) and top / t <= 0.9
        if series:
            k1, v, k3, k4 = _moments_below_the_top(top, t)
            delta = t - k1
        else:
            gap = top - k1
            k3 = v - (t - v) * gap + delta * v
            k4 = k3 - (t - k3) * gap + 2.0 * (t - v) * v + delta * k3
        return t, log_keep, k1, v, k3, k4, series

    low, high = math.log(lam), None
    log_t = low
    for _ in range(200):
        t, log_keep, k1, v, k3, k4, series = state(log_t)
        if not (v > 0.0 and math.isfinite(k1)):
            return None
        miss = k1 - lam
        if abs(miss) <= 1e-14 * lam:
            break
        if miss < 0:
            low = max(low, log_t)
        else:
            high = log_t if high is None else min(high, log_t)
        step = log_t - miss / v
        if high is None:
            step = min(step, log_t + 2.0)   # the truncated mean flattens
        if not (low < step and (high is None or step < high)):
            step = 0.5 * (low + high) if high is not None else low + 1.0
        if step == log_t:
            break
        log_t = step
    else:
        return None
    edge = k4 / (8.0 * v * v) - 5.0 * k3 * k3 / (24.0 * v ** 3)
    delta = t - k1
    if series:
        log_v = math.log(v / lam)
    else:
        # at the root k1 = lam: v/lam = 1 - delta (c - 1 - lam)/lam, which
        # keeps its digits when delta is tiny
        log_v = math.log1p(-delta * (top - lam) / lam)
    return log_keep, delta / lam, log_v, edge, t


def log_sum_pmf_at(t, c, m, n):
    """log P(X_1 + ... + X_m = n) exactly (to rounding), the X_i Poisson(t)
    truncated to {0..c-1}: the law of one is raised to the m-th power by
    repeated squaring with FFT convolutions.  For few slots, where the
    local limit theorem is off by a few thousandths."""
    from scipy import signal
    k = np.arange(c, dtype=float)
    logs = k * math.log(t) - special.gammaln(k + 1.0)
    one = np.exp(logs - logs.max())
    one /= one.sum()
    # only the counts that hold mass: (law, the count its first element is)
    keep = np.nonzero(one > _NEGLIGIBLE)[0]
    one = (one[keep[0]:keep[-1] + 1], int(keep[0]))

    def times(a, b):
        out = np.maximum(signal.fftconvolve(a[0], b[0]), 0.0)
        low = a[1] + b[1]
        keep = np.nonzero(out > _NEGLIGIBLE * out.max())[0]
        return out[keep[0]:keep[-1] + 1], low + int(keep[0])

    result, power, left = None, one, m
    while left:
        if left & 1:
            result = power if result is None else times(result, power)
        left >>= 1
        if left:
            power = times(power, power)
    law, low = result
    value = law[n - low] if 0 <= n - low < len(law) else 0.0
    return math.log(value) if value > 0.0 else -math.inf


def _moments_below_the_top(top, t):
    """Mean, variance, third and fourth cumulants of Y | Y <= top for
    Y ~ Poisson(t) with t well above top: Z = top - Y falls off by the
    factors (top - j)/t, and its moments are summed directly."""
    weights = [1.0]
    j = 0
    while j < top:
        w = weights[-1] * (top - j) / t
        if w < 1e-18 * weights[0]:
            break
        weights.append(w)
        j += 1
    z = np.arange(len(weights), dtype=float)
    w = np.array(weights) / math.fsum(weights)
    mean = float(np.dot(w, z))
    d = z - mean
    m2 = float(np.dot(w, d * d))
    m3 = float(np.dot(w, d ** 3))
    m4 = float(np.dot(w, d ** 4))
    return top - mean, m2, -m3, m4 - 3.0 * m2 * m2


# ---------------------------------------------------------------------------
# One look at the free slots.
# ---------------------------------------------------------------------------

def table_size(bits):
    return 1 << bits


def expected_free(n, m):
    """E[empty slots] = m (1 - 1/m)^n."""
    return m * math.exp(n * math.log1p(-1.0 / m))


def log_expected_free(n, m):
    """log E[empty slots], finite where E itself underflows."""
    return math.log(m) + n * math.log1p(-1.0 / m)


def free_variance(n, m):
    """Var[empty slots] = E + m(m-1)(1-2/m)^n - E^2, with E = m(1-1/m)^n.

    The terms are near m^2 (about 10^16) while the variance can be as small
    as n^2/2m, so in doubles the difference keeps no correct digit.  Decimal
    arithmetic with 60 digits leaves more than 30 of them at any n for
    m = 2^27 (exp and ln are correctly rounded there).
    """
    if m < 2 or n == 0:
        return 0.0
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        ctx.traps[decimal.Underflow] = False
        big_m = decimal.Decimal(m)
        q_n = (n * (1 - 1 / big_m).ln()).exp()
        r_n = (n * (1 - 2 / big_m).ln()).exp() if m > 2 else 0
        e = big_m * q_n
        var = e + big_m * (big_m - 1) * r_n - e * e
    return max(float(var), 0.0)


class FreeLaw:
    """The law of an ideal hash's free-slot count at one look.

    The count is a sum of negatively related indicators (slot j is empty),
    so its distance in total variation from Poisson(E) is at most
    (1 - e^-E)(1 - Var/E) (Barbour, Holst and Janson, Corollary 2.C.2).
    Where that bound is below POISSON_BOUND (few slots left free) the
    Poisson law is used; elsewhere the count has a large variance and is
    taken as normal with its exact mean and variance.
    """

    def __init__(self, mean, variance, log_mean=None):
        self.mean = float(mean)
        self.variance = float(variance)
        self.sd = math.sqrt(self.variance)
        if log_mean is None:
            log_mean = math.log(self.mean) if self.mean > 0 else -math.inf
        self.log_mean = log_mean
        if self.mean > 0:
            self.poisson_bound = (-math.expm1(-self.mean)
                                  * max(0.0, 1.0 - self.variance / self.mean))
        else:
            self.poisson_bound = 0.0
        self.poisson = self.poisson_bound <= POISSON_BOUND

    def tails(self, free):
        """P(F <= free) and P(F >= free), element-wise."""
        free = np.asarray(free, dtype=float)
        if self.poisson:
            return (stats.poisson.cdf(free, self.mean),
                    stats.poisson.sf(free - 1, self.mean))
        if self.sd == 0.0:
            below = np.where(free >= self.mean, 1.0, 0.0)
            above = np.where(free <= self.mean, 1.0, 0.0)
            return below, above
        # Half a slot of continuity correction: the count is whole.
        return (stats.norm.cdf((free + 0.5 - self.mean) / self.sd),
                stats.norm.sf((free - 0.5 - self.mean) / self.sd))

    def p_two_sided(self, free):
        below, above = self.tails(free)
        return np.minimum(1.0, 2.0 * np.minimum(below, above))

    def log_tails(self, free):
        """log P(F <= free) and log P(F >= free) for one count, finite
        however far out it lies."""
        free = int(free)
        if self.poisson:
            return (log_poisson_lower(free, self.mean, self.log_mean),
                    log_poisson_upper(free, self.mean, self.log_mean))
        if self.sd == 0.0:
            return (0.0 if free >= self.mean else -math.inf,
                    0.0 if free <= self.mean else -math.inf)
        return (float(special.log_ndtr((free + 0.5 - self.mean) / self.sd)),
                float(special.log_ndtr((self.mean - free + 0.5) / self.sd)))

    def log_p_two_sided(self, free):
        """log of the two-sided p-value of one count."""
        below, above = self.log_tails(free)
        return min(0.0, math.log(2.0) + min(below, above))

    def deviate(self, free):
        """How far `free` lies from the ideal, in standard deviations.

        While the count is normal this is (free - E)/sd.  Where few slots
        are free it is the normal deviate with the same mid-p tail,
        P(F > free) + P(F = free)/2, so that a count of 0 or 1 near a full
        table reads as the small deviation it is.
        """
        if np.ndim(free):
            return np.array([self.deviate(f) for f in np.ravel(free)]
                            ).reshape(np.shape(free))
        if not self.poisson:
            if self.sd == 0.0:
                return (0.0 if free == self.mean
                        else math.copysign(MAX_DEVIATE, free - self.mean))
            return (float(free) - self.mean) / self.sd
        free = int(free)
        half = _LOG_HALF + log_poisson_pmf(free, self.mean, self.log_mean)
        above = np.logaddexp(
            log_poisson_upper(free + 1, self.mean, self.log_mean), half)
        below = np.logaddexp(
            log_poisson_lower(free - 1, self.mean, self.log_mean), half)
        # from the smaller tail, which keeps its digits
        if above <= below:
            return -float(special.ndtri_exp(min(above, 0.0)))
        return float(special.ndtri_exp(min(below, 0.0)))


def free_law(n, m):
    """The law of an ideal hash's free-slot count after n keys."""
    return FreeLaw(expected_free(n, m), free_variance(n, m),
                   log_expected_free(n, m))


def free_deviation(free, n, m):
    """How many standard deviations `free` lies from the ideal mean: the
    plain (free - E)/sd while many slots are free, the deviate of the exact
    law's tail when few are (see FreeLaw.deviate)."""
    return float(free_law(n, m).deviate(free))


# ---------------------------------------------------------------------------
# One look at the deepest count.
# ---------------------------------------------------------------------------

def log_binomial_pmf(n, k, p):
    """log P(Binomial(n, p) = k) for 0 <= k <= n, 0 < p < 1."""
    if k < 0 or k > n:
        return -math.inf
    if k == 0:
        return n * math.log1p(-p)
    if k == n:
        return n * math.log(p)
    n, k = float(n), float(k)
    mean = n * p
    return (stirlerr(n) - stirlerr(k) - stirlerr(n - k)
            - bd0(k, mean) - bd0(n - k, n - mean)
            + 0.5 * (math.log(n / (k * (n - k))) - _LOG_2PI))


def expected_slots_with(n, c, m):
    """E[slots holding exactly c keys] = m C(n,c) (1/m)^c (1-1/m)^(n-c)."""
    if c < 0 or c > n:
        return 0.0
    return math.exp(math.log(m) + log_binomial_pmf(n, c, 1.0 / m))


# A tail probability above this is a double that scipy's incomplete beta
# (Boost's) gives to nearly full relative precision, up to n = 2^50; beyond
# that n, or below this tail, the tail is worked out here in log space.
_TAIL_IN_RANGE = 1e-280
_BINOMIAL_DIRECT_UP_TO = 2 ** 50


def _log_binomial_saddle(n, x, p):
    """log of the Binomial(n, p) tail beyond x (upper if x > np, else
    lower), by the saddle-point formula of Lugannani and Rice: relative
    error of order 1/n."""
    mean = n * p
    deviance = bd0(x, mean) + bd0(n - x, n - mean)
    s = math.log(x / mean) - math.log((n - x) / (n - mean))
    return log_saddle_tail(deviance, s, x * (n - x) / n)


def log_binomial_upper_tail(n, c, p):
    """log P(Binomial(n, p) >= c)."""
    if c <= 0:
        return 0.0
    if c > n:
        return -math.inf
    if n <= _BINOMIAL_DIRECT_UP_TO:
        with np.errstate(all="ignore"):  # Boost warns as a tail underflows
            tail = float(stats.binom.sf(c - 1, n, p))
        if tail > _TAIL_IN_RANGE:
            return math.log(tail)
        # So far out the terms fall from k = c on, each by the factor
        # (n - k) p / ((k + 1) q), itself falling.
        log_odds = math.log(p) - math.log1p(-p)
        rest = log_falling_sum(
            lambda i, j: (np.log(np.arange(n - c - i, n - c - j, -1,
                                           dtype=float))
                          - np.log(np.arange(c + 1 + i, c + 1 + j,
                                             dtype=float)) + log_odds),
            n - c)
        if rest is not None:
            return log_binomial_pmf(n, c, p) + rest
    x = c - 0.5
    tail = _log_binomial_saddle(n, x, p)
    return tail if x > n * p else log1mexp(tail)


def log_poisson_upper_tail(c, t, log_t=None):
    """log P(Poisson(t) >= c); log_t, if given, is log t (for a t too small
    for a double)."""
    return log_poisson_upper(c, t, log_t)


def _log_max_below_two_slots(n, c):
    """log P(max < c) for m = 2, exactly: the first slot holds X ~
    Binomial(n, 1/2) keys and the other n - X, so both stay below c when
    n - c < X < c."""
    low, high = n - c + 1, c - 1
    if high - low <= 2000:
        ks = range(low, high + 1)
        return logsumexp([log_binomial_pmf(n, k, 0.5) for k in ks])
    outside = 2.0 * math.exp(log_binomial_upper_tail(n, c, 0.5))
    return math.log1p(-outside) if outside < 1.0 else -math.inf


def log_prob_max_below(n, c, m):
    """log P(every slot holds fewer than c keys) after n keys into m slots.

    Exactly, P(max < c) = n!/m^n [x^n] S(x)^m with S(x) = sum_{k<c} x^k/k!.
    Tilting by t gives the identity
        P(max < c) = (1 - Q_t)^m e^{mt} t^{-n} n!/m^n P_t(X_1+..+X_m = n),
    where X_i are Poisson(t) truncated to {0..c-1} and
    Q_t = P(Poisson(t) >= c).
    Choosing t so that E_t[X] = n/m = lam (the saddle point) and applying the
    local limit theorem, with its first Edgeworth term, to the sum leaves
        log P = m log1p(-Q_t) + n (e - log1p(e)) + 1/2 log(lam / v_t)
                + stirlerr(n) + edge_t / m,
    with e = t/lam - 1, v_t = Var_t(X) and stirlerr(n) = log n! less
    Stirling's formula.  What is left out is of relative order 1/m^2 in
    the sum's local law.  For fewer than 64 slots, while m c is small, the
    sum's law is raised to its power outright instead, and for m = 2 the
    whole law is written out exactly.  The tests hold all three against
    exact counts on small tables.

    Slot counts are negatively associated, so P(max < c) <= (1 - p)^m with p
    the binomial tail of one slot; when that bound already underflows the
    answer is -inf without any saddle-point work.
    """
    if c <= 0:
        return -math.inf
    if c > n:
        return 0.0
    if n > m * (c - 1):
        return -math.inf  # pigeonhole: some slot must hold c keys
    if m == 2:
        return _log_max_below_two_slots(n, c)
    if n == m * (c - 1):
        # every slot holds exactly c - 1: the multinomial term itself
        return (0.5 * (_LOG_2PI + math.log(n)) + stirlerr(float(n))
                - m * (0.5 * (_LOG_2PI + math.log(c - 1))
                       + stirlerr(float(c - 1))))
    log_p = log_binomial_upper_tail(n, c, 1.0 / m)
    bound = m * log1mexp(log_p)
    if bound < _LOG_UNDERFLOW:
        return -math.inf
    lam = n / m
    tilt = truncated_poisson_tilt(lam, c)
    if tilt is None:
        return bound
    log_keep, eps, log_v, edge, t = tilt
    head = m * log_keep + n * _x_minus_log1p(eps) + stirlerr(float(n))
    if m < _EXACT_SUM_SLOTS and m * c <= _EXACT_SUM_COUNTS:
        # few slots: the sum's law itself rather than its local limit
        return (head + 0.5 * (_LOG_2PI + math.log(n))
                + log_sum_pmf_at(t, c, m, n))
    # The Edgeworth term enters as it is, not through log1p: with no
    # truncation it is -1/12n and cancels stirlerr(n) to order 1/n^3.
    return head - 0.5 * log_v + edge / m


# Below this many slots, and while m c is at most the second figure, the
# local law of the sum behind P(max < c) is computed outright.
_EXACT_SUM_SLOTS = 64
_EXACT_SUM_COUNTS = 1 << 18


def _x_minus_log1p(x):
    """x - log(1 + x), accurate for tiny x."""
    if abs(x) < 1e-4:
        return x * x * (0.5 - x * (1.0 / 3.0 - x * 0.25))
    return x - math.log1p(x)


# Below this log-probability exp() underflows, so P(max >= c) is 1 in a double.
_LOG_UNDERFLOW = -745.0

# Below this P(max >= c) is m times one slot's tail to twelve digits (the
# next Bonferroni term is smaller by that much).
_LOG_UNION_EXACT = math.log(1e-12)


def log_prob_max_at_least(n, c, m):
    """log P(the deepest slot holds c or more keys), finite however small
    the probability."""
    if c <= 1:
        return 0.0 if n > 0 or c <= 0 else -math.inf
    if c > n:
        return -math.inf
    log_union = math.log(m) + log_binomial_upper_tail(n, c, 1.0 / m)
    if log_union < _LOG_UNION_EXACT:
        return log_union
    return log1mexp(log_prob_max_below(n, c, m))


def prob_max_at_least(n, c, m):
    """P(the deepest slot holds c or more keys) for an ideal hash."""
    return math.exp(log_prob_max_at_least(n, c, m))


def prob_max_below(n, c, m, log_p_at_least=None):
    """P(every slot holds fewer than c keys), to full relative precision
    also when it is tiny; log_p_at_least, if given, is
    log_prob_max_at_least(n, c, m), already worked out."""
    if log_p_at_least is None:
        log_p_at_least = log_prob_max_at_least(n, c, m)
    if log_p_at_least < _LOG_UNION_EXACT:
        return -math.expm1(log_p_at_least)
    return math.exp(log_prob_max_below(n, c, m))


# Evaluations of P(max >= c) behind one expected maximum where the counts
# are spread too widely to sum one by one.
_EXPECTED_MAX_POINTS = 160
# Up to this stretch of counts the terms are summed one by one.
_EXPECTED_MAX_ONE_BY_ONE = 600


@functools.lru_cache(maxsize=4096)
def expected_max(n, m):
    """E[deepest count] = sum over c >= 1 of P(max >= c).

    P(max >= c) is 1 up to the pigeonhole bound and falls to nothing over a
    stretch of a few standard deviations of one slot's count.  Where that
    stretch is short (600 counts) the terms are summed one by one; where
    it is long, the function of c is smooth, so the trapezoid rule on a
    grid of whole counts, with the Euler-Maclaurin terms at its ends, sums
    it to many digits.
    """
    if n <= 0:
        return 0.0
    if m == 2:
        # n/2 plus de Moivre's mean absolute deviation of Binomial(n, 1/2)
        k = n // 2 + 1
        return n / 2 + k * math.exp(log_binomial_pmf(n, k, 0.5))
    lam = n / m
    # every c up to here is certain: some slot holds at least lam keys
    sure = max(1, -(-n // m))
    sd = math.sqrt(lam * (1.0 - 1.0 / m)) + 1.0
    high = sure
    step = max(1, int(sd))
    while prob_max_at_least(n, high, m) >= 1e-17:
        high += step
        step *= 2
    if high - sure <= _EXPECTED_MAX_ONE_BY_ONE:
        total = float(sure)
        for c in range(sure + 1, high + 1):
            total += prob_max_at_least(n, c, m)
        return total
    h = max(1, (high - sure) // _EXPECTED_MAX_POINTS)
    steps = -(-(high - sure) // h)
    points = [sure + i * h for i in range(steps + 1)]
    values = [prob_max_at_least(n, c, m) for c in points]
    inner = h * (math.fsum(values) - 0.5 * (values[0] + values[-1]))
    # Euler-Maclaurin: the sum over whole counts less the trapezoid is the
    # half end terms and (1 - h^2)/12 of the slope's change; the slope is
    # nothing at the far end, and at the near one (where few slots leave
    # the function a corner at the pigeonhole bound) it is taken from the
    # next two counts.
    slope = (-3.0 * values[0] + 4.0 * prob_max_at_least(n, sure + 1, m)
             - prob_max_at_least(n, sure + 2, m)) / 2.0
    total = (inner + 0.5 * (values[0] + values[-1])
             - (1.0 - h * h) / 12.0 * slope)
    # f(sure) = 1 by the pigeonhole, counted in `sure` itself
    return sure + total - values[0]


# ---------------------------------------------------------------------------
# Every look at the free slots: simulation.
# ---------------------------------------------------------------------------

def _moment_matched_binomial(mean, variance, rng):
    """A whole-number draw with the given mean and variance, element-wise.

    A binomial law with these two moments (variance below the mean); where
    the variance is not below the mean, a Poisson law of that mean.  The
    quantities drawn this way are counts of rare events, for which both are
    close to the exact law.
    """
    mean = np.maximum(mean, 0.0)
    out = np.zeros(mean.shape, dtype=np.int64)
    live = mean > 0
    if not live.any():
        return out
    mu = mean[live]
    var = np.maximum(variance[live], 0.0)
    ratio = var / mu
    binomial = ratio < 1.0
    draws = np.empty(mu.shape, dtype=np.int64)
    if binomial.any():
        p_fail = ratio[binomial]
        trials = np.maximum(np.rint(mu[binomial] / (1.0 - p_fail)), 1.0)
        p = np.minimum(mu[binomial] / trials, 1.0)
        draws[binomial] = rng.binomial(trials.astype(np.int64), p)
    if (~binomial).any():
        draws[~binomial] = rng.poisson(mu[~binomial])
    out[live] = draws
    return out


# Up to this many keys among the empty slots, they are thrown one by one.
EXACT_KEYS = 64


def _step_free(free, keys, rng):
    """Free slots after `keys` more keys land among `free` empty slots.

    A few keys are thrown one by one, each hitting a slot still empty with
    probability (slots still empty)/f: the exact law.  For more, the keys
    that find a slot already hit (the repeats) are drawn with the exact
    mean and variance of their number: with a = (1 - 1/f)^k, the empty
    slots left have mean f a and variance
    f a (1 - a) + f (f - 1) a^2 ((1 - 1/(f-1)^2)^k - 1).
    """
    out = free.copy()
    live = (free > 0) & (keys > 0)
    few = live & (keys <= EXACT_KEYS)
    if few.any():
        out[few] = _throw_one_by_one(free[few], keys[few], rng)
    many = live & ~few
    if many.any():
        with np.errstate(divide="ignore"):  # one or two slots: a or b is 0
            out[many] = _moments_step(free[many], keys[many], rng)
    return out


def _throw_one_by_one(free, keys, rng):
    left = free.copy()
    for j in range(int(keys.max())):
        throwing = keys > j
        hits = rng.random(len(left)) * free < left
        left -= throwing & hits
    return left


def _moments_step(free, keys, rng):
    f = free.astype(float)
    k = keys.astype(float)
    log_a = k * np.log1p(-1.0 / f)
    a = np.exp(log_a)
    var = f * a * -np.expm1(log_a)
    two = f >= 2
    var[two] += (f[two] * (f[two] - 1) * a[two] ** 2
                 * np.expm1(k[two] * np.log1p(-1.0 / (f[two] - 1) ** 2)))
    base = np.maximum(f - k, 0.0)
    # mean of the empty slots left, less the fewest there can be
    mean_over_base = np.where(k < f, k + f * np.expm1(log_a), f * a)
    extra = _moment_matched_binomial(mean_over_base, var, rng)
    left = base.astype(np.int64) + extra
    # at least one slot is hit, and no more empty slots than before
    return np.clip(left, 0, free - 1)


def simulate_free(tours, m, runs, seed):
    """The free-slot counts of `runs` ideal hashes at each look in `tours`,
    one array per look.

    From one look to the next each empty slot is hit by each new key with
    probability 1/m, so of the d new keys Binomial(d, f/m) land among the
    f slots that were empty, exactly; how many of those slots they leave
    empty is then drawn exactly (up to EXACT_KEYS keys) or with its exact
    conditional mean and variance.  The simulated counts therefore have the
    exact means and covariances of the ideal hash's counts at every look.
    """
    rng = np.random.default_rng(seed)
    free = np.full(runs, m, dtype=np.int64)
    before = 0
    for n in tours:
        keys = rng.binomial(n - before, free / m)
        before = n
        free = _step_free(free, keys, rng)
        yield free


def simulate_free_worst(tours, m, laws, runs, seed):
    """The smallest two-sided free-slot p-value over the looks at `tours`,
    sorted, for `runs` ideal hashes; `laws` holds each look's FreeLaw."""
    worst = np.ones(runs)
    for free, law in zip(simulate_free(tours, m, runs, seed), laws):
        np.minimum(worst, law.p_two_sided(free), out=worst)
    return np.sort(worst)


def corrected_p(worst_seen, null_worst):
    """P(an ideal hash's worst look is at least as bad), with its standard
    error, from the simulated worst looks (sorted)."""
    runs = len(null_worst)
    # A little slack so that the same p computed twice counts as equal.
    hits = int(np.searchsorted(null_worst, worst_seen * (1 + 1e-9) + 1e-300,
                               side="right"))
    p = (hits + 1) / (runs + 1)
    return p, math.sqrt(p * (1 - p) / runs)


# ---------------------------------------------------------------------------
# Every look at the deepest count: the joint law of the slot counts.
# ---------------------------------------------------------------------------

def barrier(p_at_least, c_seen, t):
    """The smallest count c whose P(max >= c) is at most t at one look,
    starting from the count seen there.  p_at_least(c) falls with c (it
    may as well be log P, with t a log).  The search gallops away from the
    count seen and then halves the interval, so a barrier far from it
    costs a few dozen evaluations, not one per count."""
    c = max(c_seen, 1)
    if p_at_least(c) <= t:
        hi, step = c, 1
        while True:
            lo = hi - step
            if lo < 1:
                lo = 0  # p_at_least(0) is 1, above any t that matters
                break
            if p_at_least(lo) > t:
                break
            hi, step = lo, step * 2
    else:
        lo, step = c, 1
        while True:
            hi = lo + step
            if p_at_least(hi) <= t:
                break
            lo, step = hi, step * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if p_at_least(mid) <= t:
            hi = mid
        else:
            lo = mid
    return max(hi, 1)


# Multiply-adds the walk of one slot's count may take before the joint law
# gives way to the sum over looks (about a second's work).
WALK_BUDGET = 3e8

# Below this many slots the slots are too dependent to be taken as
# independent, and the sum over looks is used.
WALK_FROM_SLOTS = 64

# Probability mass below this is dropped from the walk: the crossings it
# could add are far below any that is reported.
_NEGLIGIBLE = 1e-300


def _spread(mean):
    """Counts either side of a Binomial or Poisson mean that hold all but
    a negligible share of its mass."""
    return 40.0 * math.sqrt(mean) + 60.0


def _walk_work(tours, m, barriers):
    work, before = 0.0, 0
    for n, c in zip(tours, barriers):
        d, before = n - before, n
        alive = min(c, 2.0 * _spread(before / m))
        steps = min(c + 1, 2.0 * _spread(d / m))
        work += alive * steps
    return work


def log_no_slot_reaches(tours, m, barriers, budget=None):
    """log P(at no look i does any slot hold barriers[i] keys or more).

    One slot's count after each look is a walk with Binomial(d, 1/m) steps;
    the probability that it stays below every barrier is worked out on the
    counts below the barriers, keeping the mass that leaves (tiny) rather
    than the mass that stays (close to 1).  The m slots are then taken as
    independent.  Only the counts that hold mass are kept, so the work is
    that of the spread of one slot's count, not of its size.  With a
    budget of multiply-adds, None if the walk would take more.
    """
    if budget is not None and _walk_work(tours, m, barriers) > budget:
        return None
    alive = np.array([1.0])
    low = 0  # the count that alive[0] stands for
    crossed = 0.0
    before = 0
    q = 1.0 / m
    for n, c in zip(tours, barriers):
        d = n - before
        before = n
        if d == 0:
            pmf, first = np.array([1.0]), 0
        else:
            mean = d * q
            first = int(max(0.0, mean - _spread(mean)))
            last = int(min(c, mean + _spread(mean)))
            with np.errstate(all="ignore"):  # underflowing terms are 0
                pmf = stats.binom.pmf(np.arange(first, last + 1), d, q)
        # P(step >= c - s) for each state s still alive
        need = c - (low + np.arange(len(alive)))
        with np.errstate(all="ignore"):
            tail = (stats.binom.sf(need - 1, d, q) if d
                    else (need <= 0) * 1.0)
        crossed += float(np.dot(alive, tail))
        grown = np.convolve(alive, pmf)
        low += first
        grown = grown[:max(0, c - low)]
        keep = np.nonzero(grown > _NEGLIGIBLE)[0]
        if len(keep) == 0:
            alive, low = np.array([0.0]), 0
            continue
        alive = grown[keep[0]:keep[-1] + 1]
        low += int(keep[0])
    if crossed >= 1.0:
        return -math.inf
    return m * math.log1p(-crossed)


# Below this smallest P(max >= c) the chance over all looks lies between it
# and the number of looks times it, both far below anything a level can be.
_TINY = 1e-250


def corrected_max_p(tours, m, log_p_at_least, counts_seen):
    """P(an ideal hash's smallest P(max >= c) over these looks is at most
    the one seen), that smallest value with its look, and whether the
    first is the sum over looks (an upper bound) rather than the joint law.

    log_p_at_least(i, c) is log P(max >= c) at look i.  Where the walk of
    one slot's count would take too long (very full tables, with counts
    spread over thousands) or the table has too few slots to take them as
    independent, the chance is bounded by Bonferroni over the looks:
    the sum of P(max >= barrier) over them, each at most the value seen.
    """
    per_look = [log_p_at_least(i, c) for i, c in enumerate(counts_seen)]
    worst = min(range(len(per_look)), key=per_look.__getitem__)
    t = per_look[worst]
    barriers = [barrier(lambda c, i=i: log_p_at_least(i, c), c_seen, t)
                for i, c_seen in enumerate(counts_seen)]
    log_stay = None
    if m >= WALK_FROM_SLOTS and t > math.log(_TINY):
        log_stay = log_no_slot_reaches(tours, m, barriers, WALK_BUDGET)
    if log_stay is None:
        log_sum = logsumexp(log_p_at_least(i, b) for i, b in
                            enumerate(barriers))
        return min(1.0, math.exp(log_sum)), worst, math.exp(t), True
    return -math.expm1(log_stay), worst, math.exp(t), False
