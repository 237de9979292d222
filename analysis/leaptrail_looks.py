"""How unusual the worst of many looks at one hash is, for an ideal hash.

A run reports every hash again and again, and its figures are cumulative:
the free slots after 40,000,000 tours are most of those after 39,000,000.
The smallest per-look p-value over hundreds of looks is therefore neither
as rare as one look's p-value says nor as common as treating the looks as
independent says.  This module works out the law of that smallest p-value
for an ideal hash (n keys thrown independently and uniformly into m slots)
at exactly the looks a run made:

- free slots: by simulating the ideal free-slot count from look to look,
  each step drawn with its exact conditional mean and variance;
- deepest count: from the joint law of every slot's count over the looks,
  taking the slots as independent (exact up to a relative error below
  c^2/n, the gap between that law and the multinomial one at one look).
"""

import math

import numpy as np
from scipy import stats

# Above this Chen-Stein bound on the distance between the free-slot count
# and a Poisson law of the same mean, the count is taken as normal instead.
POISSON_BOUND = 1e-4

# Equivalent normal deviates are capped where a double's tail runs out.
MAX_DEVIATE = 37.0


# ---------------------------------------------------------------------------
# One look at the free slots.
# ---------------------------------------------------------------------------

class FreeLaw:
    """The law of an ideal hash's free-slot count at one look.

    The count is a sum of negatively related indicators (slot j is empty),
    so its distance in total variation from Poisson(E) is at most
    (1 - e^-E)(1 - Var/E) (Barbour, Holst and Janson, Corollary 2.C.2).
    Where that bound is below POISSON_BOUND (few slots left free) the
    Poisson law is used; elsewhere the count has a large variance and is
    taken as normal with its exact mean and variance.
    """

    def __init__(self, mean, variance):
        self.mean = float(mean)
        self.variance = float(variance)
        self.sd = math.sqrt(self.variance)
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

    def deviate(self, free):
        """How far `free` lies from the ideal, in standard deviations.

        While the count is normal this is (free - E)/sd.  Where few slots
        are free it is the normal deviate with the same mid-p tail,
        P(F > free) + P(F = free)/2, so that a count of 0 or 1 near a full
        table reads as the small deviation it is.
        """
        free = np.asarray(free, dtype=float)
        if not self.poisson:
            if self.sd == 0.0:
                return np.where(free == self.mean, 0.0,
                                np.copysign(MAX_DEVIATE, free - self.mean))
            return np.clip((free - self.mean) / self.sd, -MAX_DEVIATE,
                           MAX_DEVIATE)
        half = 0.5 * stats.poisson.pmf(free, self.mean)
        above = stats.poisson.sf(free, self.mean) + half
        below = stats.poisson.cdf(free - 1, self.mean) + half
        # from the smaller tail, which keeps its digits
        z = np.where(above <= below, stats.norm.isf(above),
                     -stats.norm.isf(below))
        return np.clip(z, -MAX_DEVIATE, MAX_DEVIATE)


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
    starting from the count seen there.  p_at_least(c) falls with c."""
    c = max(c_seen, 1)
    if p_at_least(c) <= t:
        while c > 1 and p_at_least(c - 1) <= t:
            c -= 1
        return c
    while p_at_least(c) > t:
        c += 1
    return c


def log_no_slot_reaches(tours, m, barriers):
    """log P(at no look i does any slot hold barriers[i] keys or more).

    One slot's count after each look is a walk with Binomial(d, 1/m) steps;
    the probability that it stays below every barrier is worked out on the
    counts below the barriers, keeping the mass that leaves (tiny) rather
    than the mass that stays (close to 1).  The m slots are then taken as
    independent.
    """
    alive = np.array([1.0])
    crossed = 0.0
    before = 0
    q = 1.0 / m
    for n, c in zip(tours, barriers):
        d = n - before
        before = n
        steps = np.arange(c + 1)
        pmf = stats.binom.pmf(steps, d, q)
        # P(step >= c - s) for each state s still alive
        need = c - np.arange(len(alive))
        tail = stats.binom.sf(need - 1, d, q)
        crossed += float(np.dot(alive, tail))
        grown = np.convolve(alive, pmf)[:c]
        alive = grown
    if crossed >= 1.0:
        return -math.inf
    return m * math.log1p(-crossed)


def corrected_max_p(tours, m, p_at_least, counts_seen):
    """P(an ideal hash's smallest P(max >= c) over these looks is at most
    the one seen), and that smallest value with its look.

    p_at_least(i, c) is the one-look P(max >= c) at look i."""
    per_look = [p_at_least(i, c) for i, c in enumerate(counts_seen)]
    worst = min(range(len(per_look)), key=per_look.__getitem__)
    t = per_look[worst]
    barriers = [barrier(lambda c, i=i: p_at_least(i, c), c_seen, t)
                for i, c_seen in enumerate(counts_seen)]
    p = -math.expm1(log_no_slot_reaches(tours, m, barriers))
    return p, worst, t
