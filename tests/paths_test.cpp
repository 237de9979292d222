#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "bitboard.h"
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

// Knight moves between squares of x, from the board's geometry.
int moves_among(uint64_t x)
{
    int twice = 0;
    for (uint64_t y = x; y; y &= y - 1) twice += std::popcount(targets(std::countr_zero(y)) & x);
    return twice / 2;
}

TEST(Bitboard, EdgesCountEachKnightMoveOnce)
{
    struct {
        uint64_t squares;
        int moves;
        const char* what;
    } cases[] = {
        {0, 0, "no squares"},
        {1, 0, "one square"},
        {(uint64_t{1} << 0) | (uint64_t{1} << 10), 1, "A8 C7"},
        {(uint64_t{1} << 7) | (uint64_t{1} << 22), 1, "H8 G6"},
        {(uint64_t{1} << 6) | (uint64_t{1} << 12), 1, "G8 E7"},
        {(uint64_t{1} << 7) | (uint64_t{1} << 24), 0, "H8 A5: 17 squares apart, across the edge"},
        {(uint64_t{1} << 8) | (uint64_t{1} << 23), 0, "A7 H6: 15 apart, across the edge"},
        {(uint64_t{1} << 7) | (uint64_t{1} << 17), 0, "H8 B6: 10 apart, across the edge"},
        {(uint64_t{1} << 1) | (uint64_t{1} << 7), 0, "B8 H8: 6 apart, across the edge"},
        {~uint64_t{0}, 168, "the whole board"},
    };
    for (const auto& c : cases) EXPECT_EQ(bitboard::edges(c.squares), c.moves) << c.what;
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t x = random() & random();
        EXPECT_EQ(bitboard::edges(x), moves_among(x)) << std::hex << x;
    }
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

TEST(CountPaths, RefusesWhatDoesNotFitAndLeavesTheCountAlone)
{
    uint64_t calls = 12345;
    // The whole board: no order of its squares keeps the frontier small.
    EXPECT_FALSE(count_paths(0, ~uint64_t{1}, calls));
    EXPECT_EQ(calls, 12345u);
    // Five full rows: the frontier fits, its states do not.
    EXPECT_FALSE(count_paths(0, (uint64_t{1} << 40) - 2, calls));
    EXPECT_EQ(calls, 12345u);
    // A refusal leaves nothing behind for the next count.
    EXPECT_EQ(counted(0, uint64_t{1} << 10 | uint64_t{1} << 17), 3u);
    const uint64_t region = 0x2a8a355c32b81040;
    EXPECT_EQ(counted(27, region), paths_walked(27, region));
}

}  // namespace
