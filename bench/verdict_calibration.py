#!/usr/bin/python3
"""How often the lab's verdict flags an ideal hash: many real runs of a
keyed hash, one key (seed) each, and the share flagged at several levels.

The correction does not depend on the level: a run at the highest level
asked for names, for a hash it flags, the figure of the largest corrected
-log2 p, and the hash is flagged at a level L at most that one where that
-log2 p is at least -log2 L; one it does not flag there is flagged at no
lower level. An ideal hash must be flagged at no more than L.

    bench/verdict_calibration.py --lab build/release/leaptrail-lab --runs 2000
"""
import argparse
import concurrent.futures
import json
import math
import subprocess
import sys

LEVELS = (0.01, 0.05, 0.2)


def one_run(lab, hash_name, seed, seeds, bits, square, tours):
    """Of each seed's verdict in one lab run: the corrected -log2 p of a
    hash flagged at the highest level, else 0."""
    cmd = [lab, "--hash", hash_name, "--seed", str(seed), "--seeds", str(seeds), "--bits", str(bits),
           "--level", str(max(LEVELS)), "--format", "json", square, str(tours)]
    out = subprocess.run(cmd, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(cmd), out.returncode, out.stderr.strip()))
    document = json.loads(out.stdout)
    # Past the smallest double, -log2 p is still given.
    return [(v["hash"], v["log2p"] if v["distinguishable"] else 0.0, v["figure"]) for v in document["verdicts"]]


def interval(k, n):
    """A 95% Wilson interval of the share k / n."""
    if n == 0:
        return 0.0, 1.0
    z = 1.959963984540054
    p = k / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return max(0.0, centre - half), min(1.0, centre + half)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--lab", required=True, help="the leaptrail-lab to run")
    p.add_argument("--hash", default="SipHash-2-4-64", help="a seeded hash of the catalog, a keyed PRF")
    p.add_argument("--runs", type=int, default=2000, help="runs of the hash, one seed each")
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--seeds-a-run", type=int, default=2, help="seeds one lab process runs side by side")
    p.add_argument("--jobs", type=int, default=2, help="lab processes at once (each about 4.3 GiB a seed)")
    p.add_argument("--bits", type=int, default=16)
    p.add_argument("--square", default="a8")
    p.add_argument("--tours", type=int, default=1000000)
    a = p.parse_args(argv)
    starts = range(a.first_seed, a.first_seed + a.runs, a.seeds_a_run)
    surprises, figures = [], {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        jobs = [pool.submit(one_run, a.lab, a.hash, s, min(a.seeds_a_run, a.first_seed + a.runs - s), a.bits,
                            a.square, a.tours) for s in starts]
        for job in concurrent.futures.as_completed(jobs):
            for name, log2p, figure in job.result():
                surprises.append(log2p)
                figures[figure] = figures.get(figure, 0) + 1
    n = len(surprises)
    print("%d runs of %s, %s tours from %s each, 2^%d slots" % (n, a.hash, "{:,}".format(a.tours), a.square, a.bits))
    for level in LEVELS:
        k = sum(1 for s in surprises if s >= -math.log2(level))
        low, high = interval(k, n)
        print("level %g: %d flagged, %.2f%% (95%%: %.2f%% to %.2f%%)" % (level, k, 100 * k / n, 100 * low,
                                                                         100 * high))
    print("most extreme figures named: " + ", ".join("%s %d" % kv for kv in sorted(figures.items(),
                                                                                    key=lambda kv: -kv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
