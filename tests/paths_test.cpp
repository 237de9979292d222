#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "knight_geometry.h"
#include "paths.h"

namespace {

// Bit b is square b + 1 in the counter's terms.
uint64_t targets(int b) { return knight_mask(b + 1); }

// Every simple path from b through free squares, walked one by one.
uint64_t paths_walked(int b, uint64_t free)
{
    uint64_t n = 1;
    for (uint64_t next = targets(b) & free; next; next &= next - 1) {
        const int t = std::countr_zero(next);
        n += paths_walked(t, free & ~(uint64_t{1} << t));
    }
    return n;
}

// The squares of free joined to b through free squares.
uint64_t joined_to(int b, uint64_t free)
{
    uint64_t seen = 0, grow = targets(b) & free;
    while (grow) {
        seen |= grow;
        uint64_t next = 0;
        for (uint64_t x = grow; x; x &= x - 1) next |= targets(std::countr_zero(x));
        grow = next & free & ~seen;
    }
    return seen;
}

uint64_t counted(int b, uint64_t region)
{
    uint64_t calls = 0;
    EXPECT_TRUE(count_paths(b, region, calls)) << "square " << b << " region " << std::hex << region;
    return calls;
}

TEST(CountPaths, SmallCases)
{
    const uint64_t b1 = uint64_t{1} << 10;  // C7, a knight's move from A8
    const uint64_t b2 = uint64_t{1} << 17;  // B6, the other one
    EXPECT_EQ(counted(0, 0), 1u) << "the square alone";
    EXPECT_EQ(counted(0, b1), 2u);
    EXPECT_EQ(counted(0, b1 | b2), 3u) << "two moves, neither going on";
    EXPECT_EQ(counted(0, uint64_t{1} << 1), 1u) << "a region the square cannot reach";
    // A8 C7 E8 G7: a chain of three moves, from its end and from its middle.
    const uint64_t chain = b1 | (uint64_t{1} << 4) | (uint64_t{1} << 14);
    EXPECT_EQ(counted(0, chain), 4u);
    EXPECT_EQ(counted(10, (chain | 1) & ~b1), 4u);
}

TEST(CountPaths, MatchesAWalkOnRandomRegions)
{
    std::mt19937_64 rng(2026);
    int large = 0;
    for (int round = 0; round < 3000; ++round) {
        const int b = static_cast<int>(rng() % 64);
        // Sparse to dense free sets; about one in three is left as drawn,
        // with pieces the square cannot reach.
        uint64_t free = rng();
        for (int thin = static_cast<int>(rng() % 3); thin > 0; --thin) free &= rng();
        free &= ~(uint64_t{1} << b);
        while (std::popcount(free) > 24) free &= ~(uint64_t{1} << (rng() % 64));
        if (round % 3 != 0) free = joined_to(b, free);
        large += std::popcount(free) >= 18;
        EXPECT_EQ(counted(b, free), paths_walked(b, free)) << "square " << b << " region " << std::hex << free;
    }
    EXPECT_GT(large, 300) << "regions of 18 squares and more";
}

// Tour-free regions of the size where the counter takes over from walking,
// met by the search from A8; each holds a million paths or more.
TEST(CountPaths, MatchesAWalkOnLargeRegions)
{
    const struct {
        int b;
        uint64_t region;
    } cases[] = {
        {27, 0x2a8a355c32b81040}, {36, 0x2a823c693cba1044}, {17, 0x2a8a3d3d2e980100},
        {28, 0x2a8a3d750eb20148}, {27, 0x2a88397836b6114c}, {35, 0x2a8a3d712cb2134c},
    };
    for (const auto& c : cases) {
        const uint64_t walked = paths_walked(c.b, c.region);
        EXPECT_GT(walked, 1000000u);
        EXPECT_EQ(counted(c.b, c.region), walked) << "square " << c.b << " region " << std::hex << c.region;
    }
}

// The squares of region among the moves of b, as the starts of the moves of a
// state into its free squares; or, for any other draw, random squares of it.
std::vector<int> starts_in(uint64_t region, int b, std::mt19937_64& rng, bool moves)
{
    std::vector<int> starts;
    uint64_t pool = moves ? targets(b) & region : region;
    while (pool && static_cast<int>(starts.size()) < PATHS_STARTS) {
        if (!moves && rng() % 3 == 0) break;
        const int n = std::popcount(pool);
        uint64_t x = pool;
        for (int skip = static_cast<int>(rng() % static_cast<uint64_t>(n)); skip > 0; --skip) x &= x - 1;
        const int s = std::countr_zero(x);
        starts.push_back(s);
        pool &= ~(uint64_t{1} << s);
    }
    if (starts.empty()) starts.push_back(std::countr_zero(region));
    return starts;
}

TEST(CountPaths, CountsFromSeveralStartsAsFromEachAlone)
{
    std::mt19937_64 rng(77);
    int several = 0, large = 0;
    for (int round = 0; round < 1500; ++round) {
        const int b = static_cast<int>(rng() % 64);
        uint64_t free = round % 3 == 0 ? rng() & rng() : rng();
        free &= ~(uint64_t{1} << b);
        while (std::popcount(free) > 20) free &= ~(uint64_t{1} << (rng() % 64));
        const uint64_t region = round % 4 == 0 ? free : joined_to(b, free);
        if (!region) continue;
        const std::vector<int> starts = starts_in(region, b, rng, round % 2 == 0);
        several += starts.size() >= 2;
        large += starts.size() >= 2 && std::popcount(region) >= 16;
        std::vector<uint64_t> calls(starts.size(), 0);
        ASSERT_TRUE(count_paths_from(starts.data(), static_cast<int>(starts.size()), region, calls.data()));
        for (size_t j = 0; j < starts.size(); ++j) {
            const int s = starts[j];
            EXPECT_EQ(calls[j], paths_walked(s, region & ~(uint64_t{1} << s)))
                << "start " << s << " of " << starts.size() << " in region " << std::hex << region;
        }
    }
    EXPECT_GT(several, 600);
    EXPECT_GT(large, 300) << "several starts in regions of 16 squares and more";

    // The moves of a state into a large tour-free region, each against its
    // own count (checked against a walk above).
    const uint64_t region = 0x2a8a355c32b81040 | uint64_t{1} << 27;
    std::vector<int> starts;
    for (uint64_t x = targets(36) & region; x; x &= x - 1) starts.push_back(std::countr_zero(x));
    ASSERT_GE(starts.size(), 3u);
    std::vector<uint64_t> calls(starts.size(), 0);
    ASSERT_TRUE(count_paths_from(starts.data(), static_cast<int>(starts.size()), region, calls.data()));
    for (size_t j = 0; j < starts.size(); ++j)
        EXPECT_EQ(calls[j], counted(starts[j], region & ~(uint64_t{1} << starts[j]))) << "start " << starts[j];
}

TEST(CountPaths, RefusesWhatDoesNotFitAndLeavesTheCountAlone)
{
    uint64_t calls = 12345;
    // The whole board: no order of its squares keeps the frontier small.
    EXPECT_FALSE(count_paths(0, ~uint64_t{1}, calls));
    EXPECT_EQ(calls, 12345u);
    // Five full rows: the frontier fits, its states do not.
    EXPECT_FALSE(count_paths(0, (uint64_t{1} << 40) - 2, calls));
    EXPECT_EQ(calls, 12345u);
    const int starts[] = {0, 9, 18};
    uint64_t several[] = {1, 2, 3};
    EXPECT_FALSE(count_paths_from(starts, 3, (uint64_t{1} << 40) - 1, several));
    EXPECT_EQ(several[0], 1u);
    EXPECT_EQ(several[2], 3u);
    // A refusal leaves nothing behind for the next count.
    EXPECT_EQ(counted(0, uint64_t{1} << 10 | uint64_t{1} << 17), 3u);
    const uint64_t region = 0x2a8a355c32b81040;
    EXPECT_EQ(counted(27, region), paths_walked(27, region));
}

}  // namespace
