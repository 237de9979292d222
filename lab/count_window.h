// The counts of a run, window by window: each hash's values are counted as
// 32-bit windows (one for a 32-bit value, two for a wider one), each window
// cut into parts that threads count, with the look of each part taken at
// every report boundary it reaches.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "counting.h"
#include "hashing.h"

// The tables of each counted window of a hash of `width` bits, in order.
std::vector<int> window_tables(int width);

// The worse of two looks' 8-bit windows, the lower offset among equals,
// into l.
void join_windows(look& l, const look& o);

// The 8-bit windows of some offsets of a hash's values, of every
// WINDOW_EVERY-th tour and of its XOR with the tour before, counted tour
// by tour in the stream's order; the offsets of a hash are shared out
// among the parts that count it, so that no part does them all.
class byte_windows {
public:
    byte_windows(int width, size_t part, size_t parts);

    // The values of the tours from number first + 1 on (value(i) the i-th
    // of them), n of them, following those already counted.
    template <class Value>
    void count(uint64_t first, size_t n, Value value);

    // Into l, where this part's worst windows are worse than those there.
    void worst_into(look& l) const;

private:
    std::vector<int> offsets_;
    std::vector<uint64_t> bins_[2];  // of the values and of the XORs: offset k's in [k * 256, k * 256 + 256)
    uint64_t samples_ = 0;
    hash_value last_;  // the value of the last tour counted
};

// The counts of one window, or of one part of its tables, with the looks
// taken at each report boundary reached, and the 8-bit windows of some of
// the hash's offsets.
struct count_part {
    // bits: of the slot tables; every: tours between two reports.
    count_part(int bits, uint64_t every, uint8_t* memory, uint8_t* repeated, int index, int parts, int tables,
               int width, size_t byte_part, size_t byte_parts);

    // full: the hash's whole values, where it is wider than its window.
    void count(const uint32_t* values, const hash_value* full, size_t size);
    void take_look();
    size_t looks_taken();

    hash_counts counts;
    const uint64_t every;
    byte_windows windows;
    std::mutex mutex;
    std::vector<look> looks;  // at each report boundary reached
    // Whether this process counts the part; of a part counted elsewhere, the
    // looks come from there, and with the last of them its deepest slot
    // (low bits) and that slot's count.
    bool here = true;
    std::pair<uint32_t, uint64_t> deepest_there{};
};

// One window: the counts of one 32-bit window of a hash's values, whole or
// in parts. side: the window's place among its hash's windows, which share
// out the 8-bit windows with their parts; source: the window of the hash's
// values it counts.
struct count_window {
    count_window(int bits, uint64_t every, uint8_t* memory, uint8_t* repeated, int parts, int tables, int width,
                 int side, size_t source);

    size_t looks_taken() const;
    // The look of every part at report i, merged.
    look look_at(size_t i) const;

    std::vector<std::unique_ptr<count_part>> parts;
    const size_t source;
};

// The windows of the wide hashes.
struct wide_windows {
    std::vector<int> of_window;  // per window: the wide hash (-1 for none)
    std::vector<size_t> hashes;  // the hashes that are wide
};
