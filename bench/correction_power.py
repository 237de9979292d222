#!/usr/bin/python3
"""The two corrections for many looks, held side by side on the same runs.

Simulates runs of Leaptrail-like looks at one hash (a table of 2^16 slots,
a look every 8,192 keys, 40 looks: the free slots, the deepest count and
the slots holding it) for an ideal hash and for hashes a little off, and
judges each run by both corrections:

(a) the analyzer's former one, kept here as the baseline: the worst
    free-slot look against simulated ideal hashes, the worst deepest count
    by the joint law of the slot counts (a barrier walk), the smaller of
    the two doubled; each look's p from the lab's laws;
(b) the lab's: its judged figures max_low and free_low at each look, and
    its verdict over them (leaptrail_stats.judge_look and decide).

Prints, for each, the false-flag rate of the ideal hash at the nominal 1%
and 5% levels with its 95% interval, and the power on each alternative at
the nominal level and at the thresholds that give both the same false-flag
rate on these runs.

Run as: bench/correction_power.py [--build DIR] [--runs N] [--seed S]
"""

import argparse
import math
import os
import sys
import time

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))

BITS = 16
M = 1 << BITS
EVERY = 8192
LOOKS = 40
TOURS = [EVERY * (i + 1) for i in range(LOOKS)]
LEVELS = (0.01, 0.05)
BATCH = 100


# ---------------------------------------------------------------------------
# The runs: each hash's slot probabilities, then its keys look by look.

def ideal(rng, batch):
    return None, None


def uneven(delta):
    """Slot probabilities in proportion to 1 + delta u, u uniform in
    [-1, 1], drawn afresh for each run (each run is another hash)."""
    def make(rng, batch):
        weights = 1.0 + delta * rng.uniform(-1.0, 1.0, size=(batch, M))
        return np.cumsum(weights / weights.sum(axis=1, keepdims=True), axis=1), None
    return make


def hot(slots, factor):
    """A few slots, picked at random, drawn `factor` times as often."""
    def make(rng, batch):
        weights = np.ones((batch, M))
        for row in weights:
            row[rng.choice(M, size=slots, replace=False)] = factor
        return np.cumsum(weights / weights.sum(axis=1, keepdims=True), axis=1), None
    return make


def late(delta):
    """Ideal for the first half of the keys, uneven (as above) after."""
    def make(rng, batch):
        cdf, _ = uneven(delta)(rng, batch)
        return None, cdf
    return make


def draw(rng, cdf, batch, keys):
    """Slot of each of `keys` keys of each run, as flat indices into
    (batch, M)."""
    rows = np.arange(batch)[:, None]
    if cdf is None:
        return (rng.integers(0, M, size=(batch, keys)) + rows * M).ravel()
    u = rng.random((batch, keys))
    flat = (cdf + np.arange(batch)[:, None]).ravel()
    idx = np.searchsorted(flat, (u + rows).ravel(), side="right")
    return np.minimum(idx, (rows * M + M - 1).repeat(keys, axis=1).ravel())


def simulate(make, runs, rng):
    """free, max and slots at max, each (runs, LOOKS)."""
    free = np.zeros((runs, LOOKS), dtype=np.int64)
    deepest = np.zeros_like(free)
    at_deepest = np.zeros_like(free)
    for start in range(0, runs, BATCH):
        batch = min(BATCH, runs - start)
        early, after = make(rng, batch)
        counts = np.zeros(batch * M, dtype=np.int64)
        before = 0
        for i, n in enumerate(TOURS):
            cdf = after if (after is not None and i >= LOOKS // 2) else early
            counts += np.bincount(draw(rng, cdf, batch, n - before), minlength=batch * M)
            before = n
            c = counts.reshape(batch, M)
            top = c.max(axis=1)
            free[start:start + batch, i] = (c == 0).sum(axis=1)
            deepest[start:start + batch, i] = top
            at_deepest[start:start + batch, i] = (c == top[:, None]).sum(axis=1)
    return free, deepest, at_deepest


# ---------------------------------------------------------------------------
# The analyzer's former correction, the baseline: every look at the free
# slots by simulation, every look at the deepest count by the joint law of
# the slot counts.  Each look's own p is the lab's (the module's laws).

def free_p_of(module, n, m, free):
    """The two-sided p of each free-slot count in `free` at n keys."""
    return np.exp([module.log_free_p(n, m, int(f)) for f in free])


def moment_matched_binomial(mean, variance, rng):
    """A whole-number draw with the given mean and variance, element-wise:
    a binomial law with these two moments (variance below the mean), else
    a Poisson law of that mean."""
    mean = np.maximum(mean, 0.0)
    out = np.zeros(mean.shape, dtype=np.int64)
    live = mean > 0
    if not live.any():
        return out
    mu = mean[live]
    ratio = np.maximum(variance[live], 0.0) / mu
    binomial = ratio < 1.0
    draws = np.empty(mu.shape, dtype=np.int64)
    if binomial.any():
        trials = np.maximum(np.rint(mu[binomial] / (1.0 - ratio[binomial])), 1.0)
        p = np.minimum(mu[binomial] / trials, 1.0)
        draws[binomial] = rng.binomial(trials.astype(np.int64), p)
    if (~binomial).any():
        draws[~binomial] = rng.poisson(mu[~binomial])
    out[live] = draws
    return out


# Up to this many keys among the empty slots, they are thrown one by one.
EXACT_KEYS = 64


def throw_one_by_one(free, keys, rng):
    left = free.copy()
    for j in range(int(keys.max())):
        hits = rng.random(len(left)) * free < left
        left -= (keys > j) & hits
    return left


def moments_step(free, keys, rng):
    """The empty slots left of `free` after `keys` keys land among them,
    with a = (1 - 1/f)^k: mean f a, variance
    f a (1 - a) + f (f - 1) a^2 ((1 - 1/(f-1)^2)^k - 1)."""
    f = free.astype(float)
    k = keys.astype(float)
    log_a = k * np.log1p(-1.0 / f)
    a = np.exp(log_a)
    var = f * a * -np.expm1(log_a)
    two = f >= 2
    var[two] += f[two] * (f[two] - 1) * a[two] ** 2 * np.expm1(k[two] * np.log1p(-1.0 / (f[two] - 1) ** 2))
    base = np.maximum(f - k, 0.0)
    # mean of the empty slots left, less the fewest there can be
    mean_over_base = np.where(k < f, k + f * np.expm1(log_a), f * a)
    left = base.astype(np.int64) + moment_matched_binomial(mean_over_base, var, rng)
    # at least one slot is hit, and no more empty slots than before
    return np.clip(left, 0, free - 1)


def step_free(free, keys, rng):
    """Free slots after `keys` more keys land among `free` empty slots."""
    out = free.copy()
    live = (free > 0) & (keys > 0)
    few = live & (keys <= EXACT_KEYS)
    if few.any():
        out[few] = throw_one_by_one(free[few], keys[few], rng)
    many = live & ~few
    if many.any():
        with np.errstate(divide="ignore"):  # one or two slots: a or b is 0
            out[many] = moments_step(free[many], keys[many], rng)
    return out


def simulate_free_worst(module, tours, m, runs, seed):
    """The smallest two-sided free-slot p over the looks at `tours`, sorted,
    for `runs` ideal hashes: from one look to the next Binomial(d, f/m) of
    the d new keys land among the f empty slots, and how many of those they
    leave empty is drawn exactly or with its exact mean and variance."""
    rng = np.random.default_rng(seed)
    free = np.full(runs, m, dtype=np.int64)
    worst = np.ones(runs)
    before = 0
    for n in tours:
        keys = rng.binomial(n - before, free / m)
        before = n
        free = step_free(free, keys, rng)
        np.minimum(worst, free_p_of(module, n, m, free), out=worst)
    return np.sort(worst)


def corrected_p(worst_seen, null_worst):
    """P(an ideal hash's worst look is at least as bad), with its standard
    error, from the simulated worst looks (sorted)."""
    runs = len(null_worst)
    # a little slack so that the same p computed twice counts as equal
    hits = int(np.searchsorted(null_worst, worst_seen * (1 + 1e-9) + 1e-300, side="right"))
    p = (hits + 1) / (runs + 1)
    return p, math.sqrt(p * (1 - p) / runs)


def barrier(log_at_least, c_seen, t):
    """The smallest count c whose log P(max >= c) is at most t at one look,
    galloping from the count seen, then halving the interval."""
    c = max(c_seen, 1)
    if log_at_least(c) <= t:
        hi, step = c, 1
        while True:
            lo = hi - step
            if lo < 1:
                lo = 0  # P(max >= 0) is 1, above any t that matters
                break
            if log_at_least(lo) > t:
                break
            hi, step = lo, step * 2
    else:
        lo, step = c, 1
        while True:
            hi = lo + step
            if log_at_least(hi) <= t:
                break
            lo, step = hi, step * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if log_at_least(mid) <= t:
            hi = mid
        else:
            lo = mid
    return max(hi, 1)


# Probability mass below this is dropped from the walk.
NEGLIGIBLE = 1e-300


def spread(mean):
    """Counts either side of a binomial mean that hold all but a negligible
    share of its mass."""
    return 40.0 * math.sqrt(mean) + 60.0


def log_no_slot_reaches(tours, m, barriers):
    """log P(at no look i does any slot hold barriers[i] keys or more): one
    slot's count is a walk of Binomial(d, 1/m) steps, the mass that crosses
    a barrier is summed, and the m slots are taken as independent."""
    alive, low, crossed, before, q = np.array([1.0]), 0, 0.0, 0, 1.0 / m
    for n, c in zip(tours, barriers):
        d, before = n - before, n
        mean = d * q
        first = int(max(0.0, mean - spread(mean)))
        last = int(min(c, mean + spread(mean)))
        with np.errstate(all="ignore"):  # underflowing terms are 0
            pmf = stats.binom.pmf(np.arange(first, last + 1), d, q)
            tail = stats.binom.sf(c - (low + np.arange(len(alive))) - 1, d, q)
        crossed += float(np.dot(alive, tail))
        grown = np.convolve(alive, pmf)
        low += first
        grown = grown[:max(0, c - low)]
        keep = np.nonzero(grown > NEGLIGIBLE)[0]
        if len(keep) == 0:
            alive, low = np.array([0.0]), 0
            continue
        alive = grown[keep[0]:keep[-1] + 1]
        low += int(keep[0])
    return -math.inf if crossed >= 1.0 else m * math.log1p(-crossed)


# Below this smallest P(max >= c) the chance over all looks lies between it
# and the number of looks times it: the sum over looks bounds it.
TINY = 1e-250


def corrected_max_p(tours, m, log_p_at_least, counts_seen):
    """P(an ideal hash's smallest P(max >= c) over these looks is at most
    the one seen), that look, its P(max >= c), and whether the first is the
    sum over looks (an upper bound) rather than the joint law."""
    per_look = [log_p_at_least(i, c) for i, c in enumerate(counts_seen)]
    worst = min(range(len(per_look)), key=per_look.__getitem__)
    t = per_look[worst]
    barriers = [barrier(lambda c, i=i: log_p_at_least(i, c), c_seen, t) for i, c_seen in enumerate(counts_seen)]
    if t <= math.log(TINY):
        total = math.fsum(math.exp(log_p_at_least(i, b)) for i, b in enumerate(barriers))
        return min(1.0, total), worst, math.exp(t), True
    return -math.expm1(log_no_slot_reaches(tours, m, barriers)), worst, math.exp(t), False

# ---------------------------------------------------------------------------
# The two corrections: each run's corrected p-value.

class AnalyzerCorrection:
    """The analyzer's former correction over many looks, the baseline."""

    def __init__(self, module, null_runs=10_000, seed=1):
        self.s = module
        self.null_worst = simulate_free_worst(module, TOURS, M, null_runs, seed)
        self.log_at_least = {}

    def log_p_at_least(self, i, c):
        key = (i, c)
        if key not in self.log_at_least:
            self.log_at_least[key] = self.s.log_max_at_least(TOURS[i], M, c)
        return self.log_at_least[key]

    def p(self, free, deepest, _at_deepest):
        free_p = np.array([free_p_of(self.s, n, M, free[:, i]) for i, n in enumerate(TOURS)]).T
        out = np.empty(len(free))
        for r in range(len(free)):
            p_free, _ = corrected_p(free_p[r].min(), self.null_worst)
            p_max, _, _, _ = corrected_max_p(TOURS, M, self.log_p_at_least, [int(c) for c in deepest[r]])
            out[r] = min(1.0, 2.0 * min(p_free, p_max))
        return out


class LabCorrection:
    """The lab's verdict over its judged max_low and free_low."""

    def __init__(self, module):
        self.s = module

    def p(self, free, deepest, at_deepest):
        out = np.empty(len(free))
        for r in range(len(free)):
            judged = [self.s.judge_look(tours=n, bits=BITS, max_low=int(deepest[r, i]),
                                        at_max_low=int(at_deepest[r, i]), free_low=int(free[r, i]))
                      for i, n in enumerate(TOURS)]
            # At level 1 every figure flags, and the verdict's p is that of
            # the deciding figure: flagged at a level exactly where p <= it.
            out[r] = self.s.decide(judged, TOURS, 1.0).p
            if (out[r] <= LEVELS[0]) != self.s.decide(judged, TOURS, LEVELS[0]).distinguishable:
                raise AssertionError("the lab's verdict at 1% disagrees with its p")
        return out


# ---------------------------------------------------------------------------
# The figures.

def interval(hits, total):
    """Clopper-Pearson 95% interval of a rate."""
    low = 0.0 if hits == 0 else stats.beta.ppf(0.025, hits, total - hits + 1)
    high = 1.0 if hits == total else stats.beta.ppf(0.975, hits + 1, total - hits)
    return low, high


def rate(p, threshold):
    hits = int(np.sum(p <= threshold))
    return hits, len(p)


def tuned(null_p, level):
    """The largest threshold at which the ideal runs flag at most `level`."""
    values = np.unique(null_p)
    ok = [v for v in values if np.mean(null_p <= v) <= level]
    return max(ok) if ok else -math.inf


def show(hits, total):
    low, high = interval(hits, total)
    return "%5.1f%% [%4.1f, %4.1f]" % (100.0 * hits / total, 100.0 * low, 100.0 * high)


def report(results, names):
    null = results["ideal"]
    for level in LEVELS:
        print("\nAt the nominal %g%% level:" % (100 * level))
        print("  %-24s %-26s %s" % ("", "(a) analyzer", "(b) lab"))
        print("  %-24s %-26s %s" % ("false flags, ideal", show(*rate(null["a"], level)),
                                    show(*rate(null["b"], level))))
        for name in names[1:]:
            r = results[name]
            print("  %-24s %-26s %s" % ("power, " + name, show(*rate(r["a"], level)), show(*rate(r["b"], level))))
        ta, tb = tuned(null["a"], level), tuned(null["b"], level)
        print("  tuned to the same false-flag rate on these runs (a: p <= %.3g, %s; b: p <= %.3g, %s):"
              % (ta, show(*rate(null["a"], ta)).strip(), tb, show(*rate(null["b"], tb)).strip()))
        for name in names[1:]:
            r = results[name]
            print("  %-24s %-26s %s" % ("power, " + name, show(*rate(r["a"], ta)), show(*rate(r["b"], tb))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"),
                        help="build directory holding the leaptrail_stats module (default: build/release)")
    parser.add_argument("--runs", type=int, default=2000, help="runs of the ideal hash (default 2000)")
    parser.add_argument("--alternative-runs", type=int, default=500, help="runs of each other hash (default 500)")
    parser.add_argument("--seed", type=int, default=12345)
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.build))
    import leaptrail_stats

    scenarios = [("ideal", ideal, args.runs),
                 ("uneven 0.12", uneven(0.12), args.alternative_runs),
                 ("uneven 0.18", uneven(0.18), args.alternative_runs),
                 ("8 slots x3", hot(8, 3.0), args.alternative_runs),
                 ("late uneven 0.35", late(0.35), args.alternative_runs)]
    rng = np.random.default_rng(args.seed)
    start = time.perf_counter()
    a, b = AnalyzerCorrection(leaptrail_stats), LabCorrection(leaptrail_stats)
    print("m = 2^%d slots, a look every %d keys, %d looks (%.3g to %.3g keys a slot); seed %d"
          % (BITS, EVERY, LOOKS, TOURS[0] / M, TOURS[-1] / M, args.seed))
    results = {}
    for name, make, runs in scenarios:
        free, deepest, at_deepest = simulate(make, runs, rng)
        results[name] = {"a": a.p(free, deepest, at_deepest), "b": b.p(free, deepest, at_deepest)}
        print("  %-16s %5d runs, %.0f s so far" % (name, runs, time.perf_counter() - start), flush=True)
    report(results, [name for name, _, _ in scenarios])


if __name__ == "__main__":
    main()
