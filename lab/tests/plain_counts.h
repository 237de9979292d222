// The figures of a hash's values, counted the plain way: the oracle of the
// lab's counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "counting.h"

namespace {

// The figures of a slot table, the plain way.
struct plain_slots {
    std::vector<uint64_t> count;
    explicit plain_slots(int bits) : count(size_t{1} << bits, 0) {}
    void figures(uint64_t& max, uint64_t& at_max, uint64_t& free) const
    {
        max = *std::max_element(count.begin(), count.end());
        at_max = static_cast<uint64_t>(std::count(count.begin(), count.end(), max));
        free = static_cast<uint64_t>(std::count(count.begin(), count.end(), 0));
    }
    std::vector<uint64_t> histogram() const
    {
        uint64_t max, at_max, free;
        figures(max, at_max, free);
        std::vector<uint64_t> h(std::min<uint64_t>(max + 1, HISTOGRAM_CAP), 0);
        for (uint64_t c : count) ++h[std::min<uint64_t>(c, h.size() - 1)];
        return h;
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
