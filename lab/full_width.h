// Exact repeats of a wide hash's whole values, and of the XORs of
// consecutive ones, without a table of every value.
//
// A whole value repeats only where both its low and its high 32 bits
// repeat. The run's own counts of the two windows mark, key by key, where
// each window's value had been seen before; the keys marked in both are
// the candidates, a few (about n^3 / (3 * 2^64) for an ideal hash of n
// keys) beside the n^2 / 2^33 that repeat in one window. A second pass over
// the same tours finds every key whose whole value is a candidate's: those
// of one value, in order, are its first sighting and its repeats.
//
// That second pass keeps, for each candidate's value, only the earliest
// tour it has seen it at, and the tours it displaces: its memory is set by
// the candidates (second_reading_bytes), not by the tours.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "catalog.h"
#include "hashing.h"
#include "stats.h"
#include "tour_stream.h"

// One wide hash's values of one block, with the marks its two lanes' counts
// leave: marks[lane][0] for the values, marks[lane][1] for the XORs.
struct wide_block {
    std::vector<hash_value> full;
    hash_value before;  // of the tour before the block
    std::vector<uint8_t> marks[2][2];

    void reset(uint64_t tours);
};

// The candidates of one wide hash, gathered from its blocks in any order,
// up to a number that bounds their memory; past it, the figures reach only
// as far as the first tour of the earliest block left out.
class full_width_candidates {
public:
    static constexpr size_t BYTES_EACH = sizeof(hash_value);

    explicit full_width_candidates(size_t most) : most_(most) {}

    // The block whose first tour is first, counted by both lanes.
    void gather(const wide_block& b, uint64_t first);

    // The tours up to which every candidate was kept.
    uint64_t reach() const { return reach_; }
    std::vector<hash_value> values, neighbours;  // once the gathering is over

private:
    std::mutex mutex_;
    size_t most_;
    uint64_t reach_ = UINT64_MAX;
};

// The tours (numbered from 1) at which a whole value, and a whole XOR,
// repeats one seen before, in order.
struct full_repeats {
    std::vector<uint64_t> values, neighbours;
    uint64_t reach = UINT64_MAX;  // figures past this many tours are not known

    // How many fell within the first t tours.
    uint64_t values_by(uint64_t t) const;
    uint64_t neighbours_by(uint64_t t) const;
};

// The second pass, on `threads` threads: the first `tours` tours of the
// stream hashed again by the wide hashes, each value and XOR looked up
// among its candidates. A signal stops it.
std::vector<full_repeats> find_full_repeats(const std::vector<hash_entry>& hashes, key_kind key, tour_stream& stream,
                                            uint64_t tours, const std::vector<full_width_candidates*>& candidates,
                                            int threads);

// Expected candidates of n keys for an ideal hash, values and XORs, and
// their bytes.
double candidate_bytes(double n);

// The most the second pass takes for `candidates` of one hash (values and
// XORs) and `repeats` found among them: each repeat is a candidate too, so
// at most as many.
size_t second_reading_bytes(size_t candidates, size_t repeats);
