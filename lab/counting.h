// The counts of one hash's values: slots picked by the low and by the high
// bits, and 32-bit repeats of the values and of consecutive XORs with the
// repeats of their prefixes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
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
    // Whether v is marked.
    bool has(uint32_t v) const { return (bits_[v >> 6] >> (v & 63) & 1) != 0; }
    void mark(uint32_t v) { bits_[v >> 6] |= uint64_t{1} << (v & 63); }
    void prefetch(uint32_t v) const { __builtin_prefetch(bits_ + (v >> 6), 1); }
    const uint64_t* words() const { return bits_; }

private:
    uint64_t* bits_ = nullptr;
};

// The distinct top-w prefixes among the values a seen set has taken, for
// every spectrum width w, kept as the values come. A prefix of w bits is an
// aligned block of 2^(32-w) values: a new value opens as many new blocks as
// there are empty ones around it, the largest empty block first. Up to a
// cache line of the set (512 values) that is the set's own bits, in the line
// the value's mark has fetched anyway; beyond it, a bit per line (whether
// any of its values is seen), 1 MiB, and a bit per word of those, 16 KiB,
// both touched only when a line is first taken.
class prefix_levels {
public:
    static constexpr size_t LINES = size_t{1} << 23;  // of 8 words of the set
    static constexpr size_t BYTES = LINES / 8 + LINES / 64 / 8;
    // Values of the set's whole lines: the parts of a set hold whole words of
    // both levels.
    static constexpr uint64_t UNIT = uint64_t{1} << 21;
    void attach(uint64_t* words) { words_ = words; }

    // A value newly seen: set the set's words, with v's still as it was.
    void add(const uint64_t* set, uint32_t v)
    {
        const uint64_t* line = set + (v >> 9 << 3);
        const unsigned word = v >> 6 & 7;
        int e = empty_blocks(line[word], v & 63, 6);
        if (e == 6) [[unlikely]]
            e = beyond_word(line, word, v);
        ++opened_[e];
    }

    // Distinct top-w prefixes so far, w = SPECTRUM_LEAST + i.
    std::vector<uint64_t> distinct() const
    {
        std::vector<uint64_t> d(SPECTRUM_WIDTHS);
        uint64_t sum = 0;
        for (int i = 0; i < SPECTRUM_WIDTHS; ++i) {
            sum += opened_[SPECTRUM_WIDTHS - 1 - i];
            d[i] = sum;
        }
        return d;
    }

private:
    // How many of the aligned blocks of 2, 4, ... 2^most bits around bit b
    // are empty in word w: they are nested, so the nearest set bit below b
    // and the nearest above decide, the highest bit in which each differs
    // from b (none below, or above, gives more than most). Without a branch:
    // which way it goes is random.
    static int empty_blocks(uint64_t w, unsigned b, int most)
    {
        const uint64_t below = w & ((uint64_t{1} << b) - 1), above = w & ~((uint64_t{2} << b) - 1);
        const auto highest = [](unsigned x) { return 31 - std::countl_zero(x); };
        const int low = highest(static_cast<unsigned>(63 - std::countl_zero(below)) ^ b);
        const int high = highest(static_cast<unsigned>(std::countr_zero(above)) ^ b);
        return std::min({most, low, high});
    }

    // The blocks beyond an empty word: of the words of its line, then of
    // the lines, then of the words of lines.
    [[gnu::noinline]] int beyond_word(const uint64_t* line, unsigned word, uint32_t v)
    {
        int e = 6;
        const bool pair = line[word ^ 1] == 0;
        const bool four = pair && (line[word ^ 2] | line[(word ^ 2) ^ 1]) == 0;
        const bool eight =
            four && (line[word ^ 4] | line[(word ^ 4) ^ 1] | line[(word ^ 4) ^ 2] | line[(word ^ 4) ^ 3]) == 0;
        e += pair + four + eight;
        if (!eight) return e;
        const uint32_t i = v >> 9;  // its line
        uint64_t& w1 = words_[i >> 6];
        const uint64_t o1 = w1;
        w1 = o1 | uint64_t{1} << (i & 63);
        e += empty_blocks(o1, i & 63, 6);
        if (e < 15) return e;
        const uint32_t k = v >> 15;  // its word of lines
        uint64_t& w2 = words_[LINES / 64 + (k >> 6)];
        const uint64_t o2 = w2;
        w2 = o2 | uint64_t{1} << (k & 63);
        return e + empty_blocks(o2, k & 63, 1);
    }

    uint64_t* words_ = nullptr;
    // opened_[e]: values that opened blocks up to 2^e values (widths 32 down to 32 - e).
    std::array<uint64_t, SPECTRUM_WIDTHS> opened_{};
};

// The bits of v in reverse order: a set indexed so holds the bottom bits
// of its values as prefixes, and counts their spectrum as it counts the top.
inline uint32_t reversed_bits(uint32_t v)
{
    v = __builtin_bswap32(v);
    v = (v & 0x0F0F0F0F) << 4 | (v >> 4 & 0x0F0F0F0F);
    v = (v & 0x33333333) << 2 | (v >> 2 & 0x33333333);
    return (v & 0x55555555) << 1 | (v >> 1 & 0x55555555);
}

// The counts of one hash's 32-bit window, or of one part of them, so that
// the parts of one window can be counted by threads of their own, each
// handed every value in order. With no more parts than tables (low slots,
// high slots, values and XORs), part p counts every p-th table whole; with
// more, part p holds the p-th of parts equal ranges of each table's places
// (for the sets, whole blocks of 2^21 values, the most a word of the
// prefix levels covers) and counts only the values in its ranges.
class hash_counts {
public:
    static constexpr int TABLES = 4;
    enum table : int { LOW = 1, HIGH = 2, VALUES = 4, NEIGHBOURS = 8, ALL = 15 };
    // The sets indexed by the values' bits reversed: their spectrum is that
    // of the bottom bits.
    static constexpr int REVERSED = 16;

    // Bytes of memory for bits-bit slot tables and the sets, of the tables
    // asked for.
    static size_t bytes_needed(int bits, int tables = ALL);
    // Bytes of the sets of the windows that repeated, where they are kept.
    static constexpr size_t REPEATED_BYTES = 2 * seen_set::BYTES;

    // memory: bytes_needed(bits, tables) zeroed bytes, kept until the counts
    // go. tables: those counted at all (a window of a wider value needs but
    // one of the slot tables), dealt out among the parts as above, and
    // whether the sets are reversed. repeated: REPEATED_BYTES zeroed bytes
    // where each window that repeats, of the values and of the XORs, is
    // marked for a later reading, or null.
    hash_counts(int bits, uint8_t* memory, int part = 0, int parts = 1, int tables = ALL, uint8_t* repeated = nullptr);

    // Counts the next values of the stream, in order.
    void count(const uint32_t* values, size_t n);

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
    void count_part(const uint32_t* v, size_t n);
    uint32_t index(uint32_t v) const { return reversed_ ? reversed_bits(v) : v; }

    bool counts(table t) const { return (tables_ & t) != 0; }

    int bits_;
    uint32_t mask_;
    bool whole_;  // the part's tables whole: no places to pick
    int tables_;
    bool reversed_;
    uint32_t low_first_ = 0, low_size_;      // slots of this part, in either table
    uint64_t value_first_ = 0, value_size_;  // values of this part, in either set
    slot_table low_, high_;
    seen_set values_, neighbours_;
    prefix_levels value_levels_, neighbour_levels_;
    uint64_t* repeated_[2] = {nullptr, nullptr};  // of the values, of the XORs
    uint64_t keys_ = 0;
    uint64_t collisions_ = 0, neighbour_collisions_ = 0;
    uint32_t previous_ = 0;                // the last value counted
    std::vector<uint32_t> picked_;         // the places of one table in this part
    std::vector<uint32_t> repeats_found_;  // the windows that repeated in one table's pass
};

// The figures of a hash from those of its parts at the same tour.
look merged(const std::vector<look>& parts);
