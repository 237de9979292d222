// The cost model of a run, and the plan of its threads drawn from it: how
// many search the tours, how many hash and count, and into how many parts
// each hash's counts are cut.
#pragma once

#include <vector>

#include "catalog.h"
#include "hashing.h"

// How a run's threads are shared out.
struct thread_plan {
    int search_workers = 0;  // threads the search is split across; 0: the search on one thread
    int workers = 0;         // threads that hash and count beside the caller; 0: the caller does it
    int parts = 1;           // parts each hash's counts are cut into
};

// The plan that delivers tours soonest with threads threads in all, for
// hashes of which the keys and values take hash_ns[h] nanoseconds a tour,
// by the measured processor time of each stage.
thread_plan plan_threads(int threads, const std::vector<double>& hash_ns);

// The search's workers for a second reading by the wide hashes whose keys
// and values take wide_ns each: the rest of the threads hash and look their
// values up among the candidates, with no counts.
int second_reading_workers(int threads, const std::vector<double>& wide_ns, int ranks = 1);

// Nanoseconds a tour for the keys and values of e in a run: from its speed
// alone on whole keys (alone_ns) for a hash that takes the key whole; the
// figure measured on whole runs for those that resume from the last
// unchanged part of the text.
double hash_cost_ns(const hash_entry& e, key_kind key, double alone_ns);
