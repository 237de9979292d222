// The counts of one hash's values: slots picked by the low and by the high
// bits, and full 32-bit repeats of the values and of consecutive XORs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "stats.h"

// Histograms handed to the statistics stop here; their last entry then
// holds "this count or more".
constexpr size_t HISTOGRAM_CAP = 4096;

// 2^bits slot counters of one byte. A counter stops at 255; what a slot holds
// beyond that is kept beside the table, which few slots ever need.
class slot_table {
public:
    static constexpr uint32_t FULL = 255;

    void attach(uint8_t* slots, int bits) { attach(slots, uint32_t{1} << bits); }
    // A table of size slots (a part of a bigger one).
    void attach(uint8_t* slots, uint32_t size);

    void raise(uint32_t j)
    {
        const uint32_t c = slots_[j];
        if (c < FULL) {
            slots_[j] = static_cast<uint8_t>(c + 1);
            ++reached_[c + 1];
        } else {
            ++beyond_[j];
        }
    }

    void prefetch(uint32_t j) const { __builtin_prefetch(slots_ + j, 1); }

    // The highest count, the slots holding it and the free slots.
    void figures(uint64_t& max, uint64_t& at_max, uint64_t& free) const;
    // Slots holding 0, 1, ... up to the highest count (at most HISTOGRAM_CAP
    // entries, the last then "this or more").
    std::vector<uint64_t> histogram() const;

    // The lowest slot holding the highest count.
    uint32_t deepest() const;
    uint64_t count_at(uint32_t j) const;

private:
    uint8_t* slots_ = nullptr;
    uint32_t size_ = 0;
    // reached_[c]: slots whose count has reached c or more, for c <= FULL.
    std::array<uint64_t, FULL + 1> reached_{};
    std::unordered_map<uint32_t, uint64_t> beyond_;  // counts above FULL
};

// A bit per 32-bit value: whether it has been seen.
class seen_set {
public:
    static constexpr size_t BYTES = (size_t{1} << 32) / 8;
    void attach(uint64_t* bits) { bits_ = bits; }
    // Marks v, true when it was marked already.
    bool mark(uint32_t v)
    {
        uint64_t& w = bits_[v >> 6];
        const uint64_t m = uint64_t{1} << (v & 63);
        const bool was = (w & m) != 0;
        w |= m;
        return was;
    }
    void prefetch(uint32_t v) const { __builtin_prefetch(bits_ + (v >> 6), 1); }

private:
    uint64_t* bits_ = nullptr;
};

// Where a count says, key by key, which values it found seen before:
// values[i] (or neighbours[i], for the XOR of value i with the one before)
// set to 1 for each repeat among the values counted.
struct repeat_marks {
    uint8_t* values = nullptr;
    uint8_t* neighbours = nullptr;
};

// The counts of one hash, or of one part of them, so that the parts of one
// hash can be counted by threads of their own, each handed every value in
// order. With no more parts than tables (low slots, high slots, values and
// XORs), part p counts every p-th table whole; with more, part p holds the
// p-th of parts equal ranges of each table's places, each a whole number of
// 64-bit words of the sets, and counts only the values in its ranges.
class hash_counts {
public:
    static constexpr int TABLES = 4;
    enum table : int { LOW = 1, HIGH = 2, VALUES = 4, NEIGHBOURS = 8, ALL = 15 };

    // Bytes of memory for bits-bit slot tables.
    static size_t bytes_needed(int bits);

    // memory: bytes_needed(bits) zeroed bytes, kept until the counts go.
    // tables: those counted at all (a window of a wider value needs but one
    // of the slot tables), dealt out among the parts as above.
    hash_counts(int bits, uint8_t* memory, int part = 0, int parts = 1, int tables = ALL);

    // Counts the next values of the stream, in order; marks the repeats
    // where asked.
    void count(const uint32_t* values, size_t n, repeat_marks marks = {});

    uint64_t keys() const { return keys_; }
    int bits() const { return bits_; }

    // The figures of every value counted so far.
    look snapshot() const;

    // The lowest slot (low bits) holding this part's highest count, and that
    // count: for the whole table, the lowest of the parts with the highest.
    uint32_t deepest_low() const { return low_first_ + low_.deepest(); }
    uint64_t low_count(uint32_t j) const { return j - low_first_ < low_size_ ? low_.count_at(j - low_first_) : 0; }

private:
    // Counts what of v[0..n) lies in this part's ranges.
    void count_part(const uint32_t* v, size_t n, repeat_marks marks);

    bool counts(table t) const { return (tables_ & t) != 0; }

    int bits_;
    uint32_t mask_;
    bool whole_;  // the part's tables whole: no places to pick
    int tables_;
    uint32_t low_first_ = 0, low_size_;      // slots of this part, in either table
    uint64_t value_first_ = 0, value_size_;  // values of this part, in either set
    slot_table low_, high_;
    seen_set values_, neighbours_;
    uint64_t keys_ = 0;
    uint64_t collisions_ = 0, neighbour_collisions_ = 0;
    uint32_t previous_ = 0;          // the last value counted
    std::vector<uint32_t> picked_;   // the places of one table in this part
    std::vector<uint32_t> keys_of_;  // the keys of those places, where repeats are marked
};

// The figures of a hash from those of its parts at the same tour.
look merged(const std::vector<look>& parts);
