// The figures of a hash's values, counted the plain way: the oracle of the
// lab's counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "catalog.h"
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

// Every figure of a look at values, found the plain way. For a value
// wider than 32 bits, the slots of its high bits are picked by the top bits
// of the whole value, and its low and its high 32 bits are counted apart.
struct plain_counts {
    int bits, width;
    plain_slots low, high;
    std::unordered_set<uint32_t> seen[2], seen_xor[2];  // the low 32 bits, the high 32 bits
    uint64_t collisions[2] = {}, neighbours[2] = {}, keys = 0;
    hash_value previous;
    explicit plain_counts(int b, int w = 32) : bits(b), width(w), low(b), high(b) {}
    void add(uint32_t v) { add(hash_value{v, 0}); }
    void add(const hash_value& v)
    {
        ++low.count[static_cast<uint32_t>(v.low & ((uint64_t{1} << bits) - 1))];
        const uint64_t top = width == 32 ? v.low << 32 : width == 64 ? v.low : v.high;  // the value's top 64 bits
        ++high.count[static_cast<uint32_t>(top >> (64 - bits))];
        const uint64_t x_low = v.low ^ previous.low, x_high = v.high ^ previous.high;
        const uint32_t window[2] = {static_cast<uint32_t>(v.low), static_cast<uint32_t>(top >> 32)};
        const uint64_t x_top = width == 32 ? x_low << 32 : width == 64 ? x_low : x_high;
        const uint32_t x_window[2] = {static_cast<uint32_t>(x_low), static_cast<uint32_t>(x_top >> 32)};
        for (int w = 0; w < 2; ++w) {
            collisions[w] += !seen[w].insert(window[w]).second;
            if (keys > 0) neighbours[w] += !seen_xor[w].insert(x_window[w]).second;
        }
        previous = v;
        ++keys;
    }
};

// The 8-bit windows of every 16th value (the 16th, 32nd, ... added) and of
// its XOR with the value before, the plain way: every offset's histogram
// made bit by bit, its X^2 by the definition, the worst the first of the
// largest.
struct plain_windows {
    int width;
    std::vector<hash_value> values, xors;  // of the tours sampled
    hash_value previous;
    uint64_t keys = 0;
    explicit plain_windows(int w) : width(w) {}
    void add(const hash_value& v)
    {
        if (++keys % 16 == 0) {
            values.push_back(v);
            xors.push_back({v.low ^ previous.low, v.high ^ previous.high});
        }
        previous = v;
    }
    static uint32_t bit(const hash_value& v, int i)
    {
        return static_cast<uint32_t>(i < 64 ? v.low >> i : v.high >> (i - 64)) & 1;
    }
    std::pair<int, double> worst(const std::vector<hash_value>& of) const
    {
        int at = -1;
        double most = 0;
        const double e = static_cast<double>(of.size()) / 256;
        for (int o = 0; o + 8 <= width && !of.empty(); ++o) {
            std::vector<double> bins(256, 0);
            for (const hash_value& v : of) {
                uint32_t b = 0;
                for (int i = 0; i < 8; ++i) b |= bit(v, o + i) << i;
                ++bins[b];
            }
            double x2 = 0;
            for (double c : bins) x2 += (c - e) * (c - e) / e;
            // Two different histograms differ by at least 2 / samples.
            if (at < 0 || x2 > most + 1e-9) {
                at = o;
                most = x2;
            }
        }
        return {at, most};
    }
};

[[maybe_unused]] void expect_same_windows(const look& l, const plain_windows& p)
{
    EXPECT_EQ(l.window_samples, p.values.size());
    const auto [at, x2] = p.worst(p.values);
    EXPECT_EQ(l.window8_offset, at);
    EXPECT_NEAR(l.window8_x2, x2, 1e-9 * std::max(1.0, x2));
    const auto [xor_at, xor_x2] = p.worst(p.xors);
    EXPECT_EQ(l.window8_xors_offset, xor_at);
    EXPECT_NEAR(l.window8_xors_x2, xor_x2, 1e-9 * std::max(1.0, xor_x2));
}

// The spectrum the plain way: for each family and width, the prefixes of
// every value (or XOR) with their tours, sorted; a key repeats its prefix
// where the one before it in that order has the same. The bottom bits are
// the value's bits read from the lowest, one by one.
struct plain_spectrum {
    std::vector<int> widths;                                      // SPECTRUM_LEAST to 32, then those above
    std::array<std::vector<std::vector<uint64_t>>, FAMILIES> at;  // family, look, width

    plain_spectrum(const std::vector<hash_value>& values, int width, const std::vector<uint64_t>& looks)
    {
        for (int w = SPECTRUM_LEAST; w <= std::min(width, 64); ++w) widths.push_back(w);
        if (width > 64) widths.push_back(width);
        using bits = unsigned __int128;
        const auto whole = [&](const hash_value& v) { return (bits{v.high} << 64 | v.low); };
        // The value's W bits from the top of 128.
        const auto top = [&](const hash_value& v) { return whole(v) << (128 - width); };
        const auto bottom = [&](const hash_value& v) {
            bits r = 0;
            for (int i = 0; i < width; ++i) r |= ((whole(v) >> i) & 1) << (127 - i);
            return r;
        };
        for (int f = 0; f < FAMILIES; ++f) {
            const bool xors = f == XORS_TOP || f == XORS_BOTTOM, low = f == VALUES_BOTTOM || f == XORS_BOTTOM;
            std::vector<std::pair<bits, uint64_t>> keys;  // the family's bits, the tour from 1
            for (size_t t = xors ? 1 : 0; t < values.size(); ++t) {
                const hash_value v =
                    xors ? hash_value{values[t].low ^ values[t - 1].low, values[t].high ^ values[t - 1].high}
                         : values[t];
                keys.push_back({low ? bottom(v) : top(v), t + 1});
            }
            at[f].assign(looks.size(), std::vector<uint64_t>(widths.size(), 0));
            for (size_t w = 0; w < widths.size(); ++w) {
                std::vector<std::pair<bits, uint64_t>> p;
                for (const auto& [k, t] : keys) p.push_back({k >> (128 - widths[w]), t});
                std::sort(p.begin(), p.end());
                for (size_t i = 1; i < p.size(); ++i)
                    if (p[i].first == p[i - 1].first)
                        for (size_t l = 0; l < looks.size(); ++l) at[f][l][w] += p[i].second <= looks[l];
            }
        }
    }

    // The widths to 32, as a look has them.
    std::vector<uint64_t> to_32(int family, size_t look) const
    {
        return {at[family][look].begin(), at[family][look].begin() + SPECTRUM_WIDTHS};
    }
    std::vector<uint64_t> above_32(int family, size_t look) const
    {
        return {at[family][look].begin() + SPECTRUM_WIDTHS, at[family][look].end()};
    }
};

void expect_same(const look& l, const plain_counts& p)
{
    uint64_t max, at_max, free;
    p.low.figures(max, at_max, free);
    EXPECT_EQ(l.tours, p.keys);
    EXPECT_EQ(l.bits, p.bits);
    EXPECT_EQ(l.width, p.width);
    EXPECT_EQ(l.max_low, max);
    EXPECT_EQ(l.at_max_low, at_max);
    EXPECT_EQ(l.free_low, free);
    p.high.figures(max, at_max, free);
    EXPECT_EQ(l.max_high, max);
    EXPECT_EQ(l.at_max_high, at_max);
    EXPECT_EQ(l.free_high, free);
    EXPECT_EQ(l.collisions, p.collisions[0]);
    EXPECT_EQ(l.neighbour_collisions, p.neighbours[0]);
    if (p.width > 32) {
        EXPECT_EQ(l.collisions_high32, p.collisions[1]);
        EXPECT_EQ(l.neighbours_high32, p.neighbours[1]);
    }
    EXPECT_EQ(l.histogram_low, p.low.histogram());
    EXPECT_EQ(l.histogram_high, p.high.histogram());
}

}  // namespace
