#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "recording_census.h"
#include "search.h"

namespace {

const char first_tour_a8[] =
    "A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
    "E6C5A4B6D5F6E4C3D1E3";
const char first_tour_h1[] =
    "H1G3F1H2G4H6G8E7C8A7B5A3B1D2B3A1C2E1G2H4G6H8F7D8B7A5C6B8A6C7A8B6A4B2D1F2H3G1E2C1A2B4D5F6H7F8D7C5E6G5F3D4F5"
    "E3C4E5D3F4H5G7E8D6E4C3";

int square_named(const std::string& s, size_t at) { return (s[at] - 'A') + 8 * (8 - (s[at + 1] - '0')) + 1; }

std::vector<int> squares_of(const std::string& text)
{
    std::vector<int> path;
    for (size_t i = 0; i < text.size(); i += 2) path.push_back(square_named(text, i));
    return path;
}

void clear_search()
{
    std::fill(std::begin(board), std::end(board), 0);
    std::fill(std::begin(moves), std::end(moves), 0);
    k = 0;
    jumps = tours = 0;
    limit = 0;
    reset_recording();
}

// Knight targets by geometry, independent of the move list.
uint64_t knight_mask(int s)
{
    const int f = (s - 1) % 8, r = (s - 1) / 8;
    uint64_t m = 0;
    for (auto [df, dr] : {std::pair{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}) {
        const int nf = f + df, nr = r + dr;
        if (nf >= 0 && nf < 8 && nr >= 0 && nr < 8) m |= uint64_t{1} << (nr * 8 + nf);
    }
    return m;
}

struct walk_result {
    uint64_t calls = 0;
    uint64_t tours = 0;
    std::vector<recorded_tour> found;  // text and calls so far, in order
};

// A second search: free squares as a bit set, the path in a vector. It takes
// the moves of each square in move-list order so that the tours come in the
// same order; the calls and tours it counts depend on no order.
void walk(int square, uint64_t free, std::vector<int>& path, walk_result& out)
{
    ++out.calls;
    path.push_back(square);
    if (free == 0) {
        ++out.tours;
        out.found.push_back({path_text(path.data(), static_cast<int>(path.size())), out.calls});
    } else {
        for (const int* t = list[square]; *t != 0; ++t)
            if (free >> (*t - 1) & 1) walk(*t, free & ~(uint64_t{1} << (*t - 1)), path, out);
    }
    path.pop_back();
}

// Puts all but the last square of path on the board, as play's callers do.
void lay_path(const std::vector<int>& path)
{
    clear_search();
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        moves[k++] = path[i];
        board[path[i]] = 1;
    }
}

walk_result walk_from(const std::vector<int>& path)
{
    uint64_t free = ~uint64_t{0};
    for (int s : path) free &= ~(uint64_t{1} << (s - 1));
    std::vector<int> prefix(path.begin(), path.end() - 1);
    walk_result out;
    walk(path.back(), free, prefix, out);
    return out;
}

TEST(MoveList, RowsHoldTheKnightTargetsFewestOnwardTargetsFirst)
{
    for (int s = 1; s <= SQUARES; ++s) {
        uint64_t seen = 0;
        int n = 0, last_degree = 0;
        for (; n < 9 && list[s][n] != 0; ++n) {
            const int t = list[s][n];
            ASSERT_TRUE(t >= 1 && t <= SQUARES);
            seen |= uint64_t{1} << (t - 1);
            const int degree = std::popcount(knight_mask(t));
            EXPECT_LE(last_degree, degree) << "row " << s;
            last_degree = degree;
        }
        EXPECT_LT(n, 9) << "row " << s << " must end in a 0";
        EXPECT_EQ(seen, knight_mask(s)) << "row " << s;
        EXPECT_EQ(n, std::popcount(knight_mask(s))) << "row " << s;
    }
    for (int t : list[0]) EXPECT_EQ(t, 0);
    EXPECT_EQ(path_text(list[1], 2), "C7B6");
    EXPECT_EQ(path_text(list[19], 8), "B8A7D8A5E7B4E5D4");
    EXPECT_EQ(path_text(list[64], 2), "G3F2");
}

struct first_tour_case {
    int square;
    uint64_t calls;
    const char* text;
};

TEST(Play, FindsTheFirstTourOnItsCallAndStopsAtALimitOfOne)
{
    for (const auto& c : {first_tour_case{1, 5909, first_tour_a8}, first_tour_case{64, 497, first_tour_h1}}) {
        clear_search();
        limit = 1;
        try {
            play(c.square);
            ADD_FAILURE() << "the search came back";
        } catch (const run_ended& e) {
            EXPECT_EQ(e.status, 1);
        }
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].text, c.text);
        EXPECT_EQ(recorded[0].jumps, c.calls);
        EXPECT_EQ(jumps, c.calls) << "nothing runs after the limit";
        EXPECT_EQ(tours, 1u);
    }
}

TEST(Play, MillionthTourFromA8)
{
    clear_search();
    keep_tours = 0;
    limit = 1000000;
    EXPECT_THROW(play(1), run_ended);
    keep_tours = 100000;
    EXPECT_EQ(recorded_count, 1000000u);
    EXPECT_EQ(tours, 1000000u);
    EXPECT_EQ(last_tour_jumps, 293576327u);
    EXPECT_EQ(jumps, 293576327u);
}

// Partial paths along the first tour from A8 and off it, dead or alive.
std::vector<std::vector<int>> partial_paths()
{
    const auto tour = squares_of(first_tour_a8);
    std::vector<std::vector<int>> paths;
    for (int len : {64, 60, 52, 48, 44}) paths.emplace_back(tour.begin(), tour.begin() + len);
    // Every other move out of the squares 44..62 of the first tour.
    for (int len = 44; len < 64; ++len) {
        std::vector<int> path(tour.begin(), tour.begin() + len);
        for (const int* t = list[tour[len - 1]]; *t != 0; ++t)
            if (std::find(path.begin(), path.end(), *t) == path.end() && *t != tour[len]) {
                path.push_back(*t);
                paths.push_back(path);
                path.pop_back();
            }
    }
    return paths;
}

TEST(Play, SubtreesFromPartialPathsMatchASecondSearch)
{
    int dead = 0, alive = 0;
    for (const auto& path : partial_paths()) {
        const auto expected = walk_from(path);
        (expected.tours == 0 ? dead : alive) += 1;
        lay_path(path);
        for (int64_t l : {int64_t{0}, int64_t{-1}}) {
            lay_path(path);
            limit = l;
            play(path.back());
            const std::string where = path_text(path.data(), static_cast<int>(path.size()));
            EXPECT_EQ(jumps, expected.calls) << where;
            EXPECT_EQ(tours, expected.tours) << where;
            ASSERT_EQ(recorded.size(), expected.found.size()) << where;
            for (size_t i = 0; i < recorded.size(); ++i) {
                EXPECT_EQ(recorded[i].text, expected.found[i].text) << where;
                EXPECT_EQ(recorded[i].jumps, expected.found[i].jumps) << where;
            }
            // The path and board are as they were before the call.
            EXPECT_EQ(k, static_cast<int>(path.size()) - 1);
            EXPECT_TRUE(std::equal(path.begin(), path.end() - 1, moves)) << where;
            for (int s = 1; s <= SQUARES; ++s)
                EXPECT_EQ(board[s], std::find(path.begin(), path.end() - 1, s) != path.end() - 1) << where;
        }
    }
    EXPECT_GT(dead, 5) << "the table must hold dead ends";
    EXPECT_GT(alive, 5);
}

TEST(Play, StopsAtALimitInsideASubtree)
{
    const auto tour = squares_of(first_tour_a8);
    const std::vector<int> path(tour.begin(), tour.begin() + 44);
    const auto expected = walk_from(path);
    ASSERT_GE(expected.tours, 20u);
    for (uint64_t stop : {uint64_t{1}, uint64_t{7}, expected.tours}) {
        lay_path(path);
        limit = static_cast<int64_t>(stop);
        EXPECT_THROW(play(path.back()), run_ended);
        EXPECT_EQ(tours, stop);
        EXPECT_EQ(jumps, expected.found[stop - 1].jumps);
        EXPECT_EQ(recorded.back().text, expected.found[stop - 1].text);
    }
}

}  // namespace
