// Each hash's speed alone: on one pinned thread, over a fixed set of the
// tours' keys, before the run, so that hashes and runs can be compared
// whatever shares the machine with them later.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog.h"
#include "hashing.h"
#include "stop.h"

// The fixed set: the keys of the first ALONE_KEYS tours from a8, each read
// whole, in ALONE_ROUNDS rounds.
constexpr uint64_t ALONE_KEYS = 4096;
constexpr int ALONE_ROUNDS = 9;

// Nanoseconds a key: the median round's, with the fastest and the slowest.
struct alone_speed {
    double ns_per_key = 0, low = 0, high = 0;
    int rounds = 0;     // rounds timed: fewer where the hash is too slow for all
    uint64_t keys = 0;  // keys a round, ALONE_KEYS unless the one round was cut short
};

struct alone_speeds {
    int cpu = -1;                 // the processor the thread was pinned to; -1 where it could not be
    std::vector<alone_speed> of;  // of each hash, in order
};

// Times each hash in turn on a thread of its own, pinned to the processor
// the system started it on. A hash gets about a fifth of a second: a slower
// one is timed over fewer rounds, or fewer keys. A stop ends the timing,
// leaving those not yet timed at zero rounds.
alone_speeds time_alone(const std::vector<hash_entry>& hashes, key_kind key, const stop_request& stop);
