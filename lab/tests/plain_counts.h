// The figures of a hash's values, counted the plain way: the oracle of the
// lab's counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "counting.h"

namespace {

// The figures of a slot table, the plain way: the counts of the slots hit,
// so that a table of many bits costs only the values counted.
struct plain_slots {
    uint64_t size;
    std::unordered_map<uint32_t, uint64_t> count;
    explicit plain_slots(int bits) : size(uint64_t{1} << bits) {}
    void figures(uint64_t& max, uint64_t& at_max, uint64_t& free) const
    {
        max = 0;
        at_max = size - count.size();
        for (const auto& [slot, c] : count) {
            if (c > max) {
                max = c;
                at_max = 0;
            }
            at_max += c == max;
        }
        free = size - count.size();
    }
    std::vector<uint64_t> histogram() const
    {
        uint64_t max, at_max, free;
        figures(max, at_max, free);
        std::vector<uint64_t> h(std::min<uint64_t>(max + 1, HISTOGRAM_CAP), 0);
        h[0] = free;
        for (const auto& [slot, c] : count) ++h[std::min<uint64_t>(c, h.size() - 1)];
        return h;
    }
    // The lowest slot holding the highest count.
    uint32_t deepest() const
    {
        uint64_t max, at_max, free;
        figures(max, at_max, free);
        if (max == 0) return 0;
        uint32_t first = UINT32_MAX;
        for (const auto& [slot, c] : count)
            if (c == max) first = std::min(first, slot);
        return first;
    }
};

// Every figure of a look at values, found the plain way.
struct plain_counts {
    int bits;
    plain_slots low, high;
    std::unordered_set<uint32_t> seen, seen_xor;
    uint64_t collisions = 0, neighbours = 0, keys = 0;
    uint32_t previous = 0;
    explicit plain_counts(int b) : bits(b), low(b), high(b) {}
    void add(uint32_t v)
    {
        ++low.count[v & ((uint32_t{1} << bits) - 1)];
        ++high.count[v >> (32 - bits)];
        collisions += !seen.insert(v).second;
        if (keys > 0) neighbours += !seen_xor.insert(v ^ previous).second;
        previous = v;
        ++keys;
    }
};

void expect_same(const look& l, const plain_counts& p)
{
    uint64_t max, at_max, free;
    p.low.figures(max, at_max, free);
    EXPECT_EQ(l.tours, p.keys);
    EXPECT_EQ(l.bits, p.bits);
    EXPECT_EQ(l.max_low, max);
    EXPECT_EQ(l.at_max_low, at_max);
    EXPECT_EQ(l.free_low, free);
    p.high.figures(max, at_max, free);
    EXPECT_EQ(l.max_high, max);
    EXPECT_EQ(l.at_max_high, at_max);
    EXPECT_EQ(l.free_high, free);
    EXPECT_EQ(l.collisions, p.collisions);
    EXPECT_EQ(l.neighbour_collisions, p.neighbours);
    EXPECT_EQ(l.histogram_low, p.low.histogram());
    EXPECT_EQ(l.histogram_high, p.high.histogram());
}

}  // namespace
