#!/usr/bin/env python3
"""The model behind README's table of a lab run across many processes: the
memory and network traffic of each process and the time of a run of
`--hash XXH64,XXH3-64` from a8, for a number of tours and of processes.

Each figure it starts from is measured on this project's machine (see
docs/performance.md) and named below; the rest is arithmetic:

- the search: SEARCH_NS of processor time a tour, split across the
  processes but for the top of the tree above the depth of the shares,
  which each searches whole (TOP of the search);
- every process makes every tour's keys and values (HASH_NS a tour for the
  two hashes) and counts its share of the counts (COUNT_NS a tour);
- every process receives every tour, RECORD_BYTES a tour, in the count and
  in each reading of the second reading;
- the second reading keeps, for each of the two 64-bit hashes and each of
  its four families, the keys of the windows that repeated (12 bytes each):
  each reading keeps a range of them in every process, within BUDGET bytes
  a process, and each reading searches every tour again.

usage: cluster_model.py [--cores N] [--gbit G] [--budget-gib B]
"""
import argparse
import math

SEARCH_NS = 95.0  # bench/parallel_tours_bench 1000000000 14: 6.76 s on 14 workers
TOP = 0.05  # the top above depth 36, which every process searches: parallel_tours_bench TOURS 14 share R
HASH_NS = 30.0  # keys and values of XXH64 and XXH3-64 on the text (their speed alone, and the key)
COUNT_NS = 124.0  # the counts of two 64-bit hashes: four windows' slots and sets (lab/plan.cpp)
READ_NS = 2 * 4 * 45.0  # a reading's look-ups among the windows that repeated, two hashes of four families
RECORD_BYTES = 12.7  # a tour's record, on average over the first 10^9 from A8
COUNTS_BYTES = 2 * 4357 * 2**20  # the counts of the two hashes at 27 bits, as the lab says
SEARCH_BYTES = 834 * 2**20  # the search's remembered states and its workers' own
FLIGHT_BYTES = 512 * 2**20  # the blocks in flight and the rounds being merged


def kept_keys(n):
    """Keys an ideal hash keeps for one family: n less those alone in their window."""
    return 0.0 if n <= 1 else -n * math.expm1((n - 1) * math.log1p(-1 / 2**32))


def model(tours, ranks, cores, gbit, budget):
    bandwidth = gbit * 1e9 / 8
    keys_bytes = 2 * 4 * kept_keys(tours) * 12
    readings = max(1, math.ceil(keys_bytes / (ranks * budget)))
    search = SEARCH_NS * (TOP + (1 - TOP) / ranks)
    count_cpu = search + HASH_NS + COUNT_NS / ranks
    read_cpu = search + HASH_NS + READ_NS / ranks
    received = tours * RECORD_BYTES * (1 + readings) * (ranks - 1) / ranks
    compute = tours * (count_cpu + readings * read_cpu) * 1e-9 / cores
    network = received / bandwidth if ranks > 1 else 0.0
    memory = COUNTS_BYTES / ranks + SEARCH_BYTES + FLIGHT_BYTES + min(budget, keys_bytes / ranks)
    return memory, received, readings, max(compute, network)


def size(b):
    for unit, f in (("PB", 1e15), ("TB", 1e12), ("GB", 1e9), ("MB", 1e6)):
        if b >= f:
            return "%.3g %s" % (b / f, unit)
    return "%.0f B" % b


def duration(s):
    if s >= 86400:
        return "%.1f days" % (s / 86400)
    if s >= 3600:
        return "%.1f h" % (s / 3600)
    return "%.0f min" % (s / 60) if s >= 60 else "%.0f s" % s


def main():
    p = argparse.ArgumentParser(description="README's table of a lab run across many processes")
    p.add_argument("--cores", type=int, default=16, help="cores of each process (default 16)")
    p.add_argument("--gbit", type=float, default=10, help="network of each host, Gbit/s (default 10)")
    p.add_argument("--budget-gib", type=float, default=48, help="GiB a process may keep for the reading (48)")
    a = p.parse_args()
    print("| tours | processes | memory a process | received a process | readings | time |")
    print("|---|---|---|---|---|---|")
    for tours in (1e10, 1e11, 1e12):
        for ranks in (8, 64, 512):
            memory, received, readings, seconds = model(tours, ranks, a.cores, a.gbit, a.budget_gib * 2**30)
            print("| 10^%d | %d | %s | %s | %d | %s |" % (round(math.log10(tours)), ranks, size(memory),
                                                          size(received), readings, duration(seconds)))


if __name__ == "__main__":
    main()
