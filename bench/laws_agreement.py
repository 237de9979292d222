#!/usr/bin/python3
"""The analyzer's ideal-hash laws beside the lab's (the leaptrail_stats
module), as the analyzer prints them.

For n from 10^3 to 10^11 keys and m = 2^8 to 2^30 slots, at free-slot
counts and deepest counts around and far from the ideal, each figure of a
report line is computed by analysis/leaptrail_analyze.py and by the module,
formatted as the analyzer's table, CSV and summary format it, and every
case where the two would print differently is listed.

Run as: bench/laws_agreement.py BUILD_DIR [--quick]
"""

import argparse
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "analysis"))

import leaptrail_analyze as A  # noqa: E402


def table_p(log_at_least, log_below):
    return A.format_probability(math.exp(log_at_least), math.exp(log_below))


def free_cases(mean, sd, m):
    """Free counts: the mean, a few deviations out, far out, and the ends."""
    out = {0, m}
    for z in (-1000, -30, -5, -2, 0, 2, 5, 30, 1000):
        out.add(int(round(mean + z * max(sd, 1.0))))
    return sorted(f for f in out if 0 <= f <= m)


def deepest_cases(n, m, e_max):
    least = -(-n // m)
    out = {least, least + 1}
    for dc in (-3, -1, 0, 1, 2, 4, 8):
        out.add(int(round(e_max)) + dc)
    out.add(int(round(e_max * 1.5)) + 5)
    return sorted(c for c in out if least <= c <= n)


def compare(rows, what, n, m, arg, python, module):
    if python != module:
        rows.append((what, n, m, arg, python, module))


def check_size(S, n, m, rows, timing):
    t0 = time.perf_counter()
    law = A.free_law(n, m)
    e_max = A.expected_max(n, m)
    t1 = time.perf_counter()
    mean, var = S.expected_free(n, m), S.free_variance(n, m)
    sd = math.sqrt(var)
    e_max_s = S.expected_max(n, m)
    t2 = time.perf_counter()
    timing[0] += t1 - t0
    timing[1] += t2 - t1
    compare(rows, "ideal free (table)", n, m, "", A.group(round(law.mean)), A.group(round(mean)))
    compare(rows, "ideal_free_slots (csv %.3f)", n, m, "", "%.3f" % law.mean, "%.3f" % mean)
    compare(rows, "ideal_free_sd (csv %.3f)", n, m, "", "%.3f" % law.sd, "%.3f" % sd)
    compare(rows, "E[max] (table %.2f)", n, m, "", "%.2f" % e_max, "%.2f" % e_max_s)
    compare(rows, "ideal_expected_max (csv %.6f)", n, m, "", "%.6f" % e_max, "%.6f" % e_max_s)
    for f in free_cases(law.mean, law.sd, m):
        dev_py, dev_s = float(law.deviate(f)), S.free_deviation(n, m, f)
        compare(rows, "dev(sd) (table %+.2f)", n, m, f, A.format_deviation(dev_py), A.format_deviation(dev_s))
        compare(rows, "free_deviation_sd (csv %.4f)", n, m, f, "%.4f" % dev_py, "%.4f" % dev_s)
        p_py, p_s = float(law.p_two_sided(f)), math.exp(S.log_free_p(n, m, f))
        compare(rows, "free p (summary format_p)", n, m, f, A.format_p(p_py), A.format_p(p_s))
        compare(rows, "ideal_p_free (csv %.6g)", n, m, f, "%.6g" % p_py, "%.6g" % p_s)
    for c in deepest_cases(n, m, e_max):
        at_py, at_s = A.expected_slots_with(n, c, m), S.expected_slots_with(n, m, c)
        compare(rows, "ideal@c (table %,.2f)", n, m, c, "{:,.2f}".format(at_py), "{:,.2f}".format(at_s))
        compare(rows, "ideal_slots_at_max (csv %.10g)", n, m, c, "%.10g" % at_py, "%.10g" % at_s)
        la_py = A.log_prob_max_at_least(n, c, m)
        lb_py = (math.log(-math.expm1(la_py)) if la_py < A._LOG_UNION_EXACT and la_py < 0
                 else A.log_prob_max_below(n, c, m))
        la_s, lb_s = S.log_max_at_least(n, m, c), S.log_max_below(n, m, c)
        compare(rows, "P(max>=c) (table)", n, m, c, table_p(la_py, lb_py), table_p(la_s, lb_s))
        compare(rows, "ideal_p_max_at_least (csv %.10g)", n, m, c, "%.10g" % math.exp(la_py),
                "%.10g" % math.exp(la_s))
        compare(rows, "ideal_p_max_below (csv %.10g)", n, m, c, "%.10g" % math.exp(lb_py), "%.10g" % math.exp(lb_s))
        compare(rows, "-log2 P(max>=c) (plot, 3 digits)", n, m, c, "%.3g" % A.minus_log2(la_py),
                "%.3g" % A.minus_log2(la_s))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build directory holding the leaptrail_stats module")
    parser.add_argument("--quick", action="store_true", help="a coarser grid")
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.build))
    import leaptrail_stats as S

    ns = [10**k for k in range(3, 12)]
    if not args.quick:
        ns += [3 * 10**k for k in range(3, 11)]
    bits = range(8, 31, 4 if args.quick else 2)
    rows, timing, cases = [], [0.0, 0.0], 0
    for n in sorted(ns):
        for b in bits:
            check_size(S, n, 1 << b, rows, timing)
            cases += 1
    print("%d sizes; analyzer's laws %.1f s, module's %.1f s" % (cases, timing[0], timing[1]))
    kinds = {}
    for what, *_ in rows:
        kinds[what] = kinds.get(what, 0) + 1
    print("%d differences as printed:" % len(rows))
    for what, count in sorted(kinds.items()):
        print("  %-36s %d" % (what, count))
    for what, n, m, arg, python, module in rows:
        print("%-36s n=%-12g m=2^%-2d at %-12s analyzer %-16s module %s"
              % (what, n, m.bit_length() - 1, arg, python, module))


if __name__ == "__main__":
    main()
