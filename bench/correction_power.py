#!/usr/bin/python3
"""The two corrections for many looks, held side by side on the same runs.

Simulates runs of Leaptrail-like looks at one hash (a table of 2^16 slots,
a look every 8,192 keys, 40 looks: the free slots, the deepest count and
the slots holding it) for an ideal hash and for hashes a little off, and
judges each run by both corrections:

(a) the analyzer's: the worst free-slot look against simulated ideal
    hashes (leaptrail_looks.simulate_free_worst and corrected_p), the worst
    deepest count by the joint law of the slot counts (corrected_max_p),
    the smaller of the two doubled;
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
sys.path.insert(0, os.path.join(HERE, "..", "analysis"))

import leaptrail_analyze as analyze  # noqa: E402
import leaptrail_looks as looks  # noqa: E402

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
# The two corrections: each run's corrected p-value.

class AnalyzerCorrection:
    """The analyzer's correction, as its summarize_hash applies it."""

    def __init__(self, null_runs=analyze.DEFAULT_RUNS, seed=analyze.DEFAULT_SEED):
        self.laws = [analyze.free_law(n, M) for n in TOURS]
        self.null_worst = looks.simulate_free_worst(TOURS, M, self.laws, null_runs, seed)
        self.log_at_least = {}

    def log_p_at_least(self, i, c):
        key = (i, c)
        if key not in self.log_at_least:
            self.log_at_least[key] = analyze.log_prob_max_at_least(TOURS[i], c, M)
        return self.log_at_least[key]

    def p(self, free, deepest, _at_deepest):
        free_p = np.array([self.laws[i].p_two_sided(free[:, i]) for i in range(LOOKS)]).T
        out = np.empty(len(free))
        for r in range(len(free)):
            p_free, _ = looks.corrected_p(free_p[r].min(), self.null_worst)
            p_max, _, _, _ = looks.corrected_max_p(TOURS, M, self.log_p_at_least, [int(c) for c in deepest[r]])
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
    a, b = AnalyzerCorrection(), LabCorrection(leaptrail_stats)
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
