#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "first_tour.h"
#include "knight_geometry.h"
#include "plain_play.h"
#include "recording_census.h"
#include "search.h"

namespace {

uint64_t square_bit(int s) { return uint64_t{1} << bit_of(s); }

void clear_search()
{
    std::fill(std::begin(board), std::end(board), 0);
    std::fill(std::begin(moves), std::end(moves), 0);
    k = 0;
    jumps = tours = 0;
    limit = 0;
    reset_recording();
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

// The squares off path.
uint64_t free_after(const std::vector<int>& path)
{
    uint64_t free = ~uint64_t{0};
    for (int s : path) free &= ~square_bit(s);
    return free;
}

// Calls of the plain recursion from the call that placed path[from] up to the
// one that placed path's last square: each square's own call and, at each
// square, every call below the moves its row tries before the next square.
// That is what jumps holds when the plain search completes path.
uint64_t calls_up_to(const std::vector<int>& path, size_t from)
{
    uint64_t free = ~uint64_t{0};
    for (size_t i = 0; i < from; ++i) free &= ~square_bit(path[i]);
    uint64_t calls = 0;
    for (size_t d = from; d < path.size(); ++d) {
        free &= ~square_bit(path[d]);
        ++calls;
        if (d + 1 == path.size()) break;
        const int* t = list[path[d]];
        for (; *t != 0 && *t != path[d + 1]; ++t)
            if (free & square_bit(*t)) calls += calls_below(*t, free & ~square_bit(*t));
        if (*t == 0) ADD_FAILURE() << "not a knight's move: " << path_text(path.data(), static_cast<int>(d + 2));
    }
    return calls;
}

std::vector<int> current_path() { return {moves, moves + k}; }

// What one search did: its tours in order, and its totals.
struct search_run {
    std::vector<recorded_tour> found;  // text, and jumps at each tour
    uint64_t calls;                    // up to the tour it stopped at, if it did
    uint64_t tours;
    int status;  // 1 when it stopped at the limit, -1 when it came back
};

// Runs search from path. The plain recursion counts its calls as it goes;
// the fast search only when it comes back, so where it stopped they are the
// calls up to the tour it stopped at.
search_run run_search(void (*search)(int), const std::vector<int>& path, int64_t stop)
{
    lay_path(path);
    limit = stop;
    int status = -1;
    try {
        search(path.back());
    } catch (const run_ended& e) {
        status = e.status;
    }
    const bool counted = status == -1 || search == plain_play;
    return {recorded, counted ? jumps : calls_up_to(current_path(), path.size() - 1), tours, status};
}

void expect_same_run(const search_run& fast, const search_run& plain, const std::string& where)
{
    EXPECT_EQ(fast.status, plain.status) << where;
    EXPECT_EQ(fast.calls, plain.calls) << where;
    EXPECT_EQ(fast.tours, plain.tours) << where;
    ASSERT_EQ(fast.found.size(), plain.found.size()) << where;
    for (size_t i = 0; i < fast.found.size(); ++i)
        ASSERT_EQ(fast.found[i].text, plain.found[i].text) << where << " tour " << i;
}

// Tours and calls of the plain recursion below partial paths, worked out
// once by a literal recursion over the move list, apart from this code:
// cuts of the first tour from A8 (no free square up to 26 of them), a move
// off it, tour-free paths with 26 and 28 free squares, and a cut of the
// first tour from H1.
struct anchor {
    const char* path;
    uint64_t tours;
    uint64_t calls;
};
const anchor anchors[] = {
    {first_tour_a8, 1, 1},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
     "E6C5A4B6D5F6E4C3D1",
     1, 2},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
     "E6C5A4B6D5F6",
     1, 5},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
     "E6C5",
     4, 75},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2", 4,
     705},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5", 122, 4788},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4", 122, 10072},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6", 548, 50593},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3", 1600, 231280},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2", 4492, 1196386},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2", 12560, 4516137},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6", 155486, 34294820},
    {"A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6F5", 105104, 19080466},
    {"C1B3A1C2E1G2E3F1H2G4F2D1C3B1A3C4A5B7C5A4B2D3E5F7H8G6F8D7B6D5B4A6B8C6E7C8A7B5", 0, 875125},
    {"F8E6G7F5D6B7A5B3A1C2D4C6B8A6C5A4B2D1C3A2B4D5E7C8A7B5A3B1D2C4E5D7B6A8C7E8", 0, 1292269},
    {"H1G3F1H2G4H6G8E7C8A7B5A3B1D2B3A1C2E1G2H4G6H8F7D8B7A5C6B8A6C7A8B6A4B2D1F2H3G1E2C1A2B4D5F6H7F8D7C5E6G5F3D4F5", 1,
     61},
};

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

// The anchors hold for the oracle itself, for the count of calls, and for
// play and search_tours, which differ in jumps alone.
TEST(Anchors, ThePlainRecursionTheCountAndBothSearchesAgreeWithThem)
{
    for (const auto& a : anchors) {
        const auto path = squares_of(a.path);
        const std::string where = std::to_string(path.size()) + " squares: " + a.path;
        const auto plain = run_search(plain_play, path, 0);
        EXPECT_EQ(plain.tours, a.tours) << where;
        EXPECT_EQ(plain.calls, a.calls) << where;
        EXPECT_EQ(calls_below(path.back(), free_after(path)), a.calls) << where;
        const auto fast = run_search(play, path, 0);
        EXPECT_EQ(fast.tours, a.tours) << where;
        EXPECT_EQ(fast.calls, a.calls) << where;
        lay_path(path);
        jumps = 77;
        search_tours(path.back());
        EXPECT_EQ(jumps, 77u) << where;
        EXPECT_EQ(tours, a.tours) << where;
        EXPECT_EQ(k, static_cast<int>(path.size()) - 1) << where;
    }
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
        EXPECT_EQ(calls_up_to(current_path(), 0), c.calls);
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
    EXPECT_EQ(calls_up_to(current_path(), 0), 293576327u);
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

TEST(Play, SubtreesFromPartialPathsMatchThePlainSearch)
{
    int dead = 0, alive = 0;
    for (const auto& path : partial_paths()) {
        const auto expected = run_search(plain_play, path, 0);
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
                EXPECT_EQ(calls_up_to(squares_of(recorded[i].text), path.size() - 1), expected.found[i].jumps) << where;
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

// jumps only grows: the calls of a search that comes back are added to what
// it held before.
TEST(Play, AddsItsCallsToJumps)
{
    const auto tour = squares_of(first_tour_a8);
    const std::vector<int> path(tour.begin(), tour.begin() + 44);
    const auto expected = run_search(plain_play, path, 0);
    lay_path(path);
    jumps = 1234567;
    play(path.back());
    EXPECT_EQ(jumps, 1234567 + expected.calls);
    EXPECT_EQ(tours, expected.tours);
}

TEST(Play, StopsAtALimitInsideASubtree)
{
    const auto tour = squares_of(first_tour_a8);
    const std::vector<int> path(tour.begin(), tour.begin() + 44);
    const auto expected = run_search(plain_play, path, 0);
    ASSERT_GE(expected.tours, 20u);
    for (uint64_t stop : {uint64_t{1}, uint64_t{7}, expected.tours}) {
        lay_path(path);
        limit = static_cast<int64_t>(stop);
        EXPECT_THROW(play(path.back()), run_ended);
        EXPECT_EQ(tours, stop);
        EXPECT_EQ(calls_up_to(current_path(), path.size() - 1), expected.found[stop - 1].jumps);
        EXPECT_EQ(recorded.back().text, expected.found[stop - 1].text);
    }
}

// search_tours left by an exception from the census, at tours of every kind
// (searched, replayed, the last of a state), leaves nothing behind that
// changes the next search, from another path or the same one.
TEST(SearchTours, LeftByAnExceptionFromTheCensusSearchesNormallyNext)
{
    const auto tour = squares_of(first_tour_a8);
    const std::vector<int> wide(tour.begin(), tour.begin() + 44), narrow(tour.begin(), tour.begin() + 46);
    const auto plain_wide = run_search(plain_play, wide, 0), plain_narrow = run_search(plain_play, narrow, 0);
    ASSERT_EQ(plain_wide.tours, 1600u);
    for (uint64_t stop : {uint64_t{1}, uint64_t{7}, uint64_t{100}, uint64_t{548}, uint64_t{1599}}) {
        const std::string where = "census failed at tour " + std::to_string(stop);
        search_forget();
        lay_path(wide);
        fail_at_tour = stop;
        EXPECT_THROW(search_tours(wide.back()), census_failed) << where;
        fail_at_tour = 0;
        EXPECT_EQ(recorded.size(), stop) << where;
        for (const auto* plain : {&plain_narrow, &plain_wide}) {
            const auto& path = plain == &plain_wide ? wide : narrow;
            lay_path(path);
            search_tours(path.back());
            EXPECT_EQ(jumps, 0u) << where;
            EXPECT_EQ(tours, plain->tours) << where;
            ASSERT_EQ(recorded.size(), plain->found.size()) << where;
            for (size_t i = 0; i < recorded.size(); ++i)
                ASSERT_EQ(recorded[i].text, plain->found[i].text) << where << ", tour " << i;
        }
    }
}

// Random partial paths: a random walk of knight moves from a random square,
// cut at a random length; many of them can no longer become tours.
std::vector<std::vector<int>> random_paths(unsigned seed, int count, int shortest, int longest)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> paths;
    while (static_cast<int>(paths.size()) < count) {
        const int want = shortest + static_cast<int>(rng() % (longest - shortest + 1));
        std::vector<int> path{1 + static_cast<int>(rng() % 64)};
        std::vector<bool> used(65);
        used[path[0]] = true;
        while (static_cast<int>(path.size()) < want) {
            std::vector<int> options;
            for (const int* t = list[path.back()]; *t != 0; ++t)
                if (!used[*t]) options.push_back(*t);
            if (options.empty()) break;
            const int next = options[rng() % options.size()];
            used[next] = true;
            path.push_back(next);
        }
        if (static_cast<int>(path.size()) == want) paths.push_back(path);
    }
    return paths;
}

// Cuts of the first tours the plain search finds from a few squares, at
// random lengths: these mostly still lead to tours.
std::vector<std::vector<int>> tour_cuts(unsigned seed, int count, int shortest, int longest)
{
    std::vector<std::string> texts;
    for (int square : {1, 10, 37, 64}) {
        clear_search();
        limit = 300;
        try {
            plain_play(square);
        } catch (const run_ended&) {
        }
        for (const auto& t : recorded) texts.push_back(t.text);
    }
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> paths;
    for (int n = 0; n < count; ++n) {
        const auto tour = squares_of(texts[rng() % texts.size()]);
        const int length = shortest + static_cast<int>(rng() % (longest - shortest + 1));
        paths.emplace_back(tour.begin(), tour.begin() + length);
    }
    return paths;
}

TEST(FastSearch, MatchesThePlainSearchFromRandomPartialPaths)
{
    int alive = 0, dead = 0;
    auto paths = random_paths(2026, 150, 40, 62);
    for (auto& p : tour_cuts(2027, 150, 41, 63)) paths.push_back(p);
    for (const auto& path : paths) {
        const std::string where = path_text(path.data(), static_cast<int>(path.size()));
        const auto plain = run_search(plain_play, path, 0);
        (plain.tours ? alive : dead) += 1;
        // The second fast run meets the states the first one remembered.
        for (int round = 0; round < 2; ++round) expect_same_run(run_search(play, path, 0), plain, where);
    }
    EXPECT_GT(alive, 20);
    EXPECT_GT(dead, 20);
}

// Paths that leave 26 to 28 free squares and no tour: the fast search counts
// the calls of such regions without walking them.
TEST(FastSearch, CountsLargeTourFreeRegionsLikeThePlainSearch)
{
    const char* texts[] = {
        "C1B3A1C2E1G2E3F1H2G4F2D1C3B1A3C4A5B7C5A4B2D3E5F7H8G6F8D7B6D5B4A6B8C6E7C8A7B5",
        "F7G5H7F8D7B8A6C5A4C3D5F4H5F6E4G3E2G1H3F2D3B2D1E3C4B6A8C7E6D8B7A5C6B4A2C1B3",
        "F8E6G7F5D6B7A5B3A1C2D4C6B8A6C5A4B2D1C3A2B4D5E7C8A7B5A3B1D2C4E5D7B6A8C7E8",
        "H2G4F2D3B2A4B6C4D2B3A5B7D8F7H8G6H4G2E3F5H6G8E7C8A7C6E5D7B8A6C5E4G5H7F6D5",
        "G2F4H5G7E6G5H7F8G6H8F7E5C4E3D5C7E8D6F5H6G8E7C8B6D7B8C6D8B7A5B3A1C2B4A6C5E4",
        "C8D6B7D8E6C7E8G7F5H6G8E7D5B4A6B8C6A7B5D4F3D2F1G3H5F4H3G5H7F6D7F8G6H4G2E1",
    };
    for (const char* text : texts) {
        const auto path = squares_of(text);
        const auto plain = run_search(plain_play, path, 0);
        ASSERT_EQ(plain.tours, 0u) << text;
        ASSERT_GT(plain.calls, 100000u) << text;
        for (int round = 0; round < 2; ++round) expect_same_run(run_search(play, path, 0), plain, text);
    }
}

TEST(FastSearch, StopsAtTheSameTourAndCallAsThePlainSearch)
{
    const auto tour = squares_of(first_tour_a8);
    for (int length : {38, 44, 50}) {
        const std::vector<int> path(tour.begin(), tour.begin() + length);
        const auto all = run_search(plain_play, path, 0);
        ASSERT_GE(all.tours, 3u);
        for (uint64_t stop : {uint64_t{1}, uint64_t{2}, all.tours / 2, all.tours - 1, all.tours}) {
            const auto plain = run_search(plain_play, path, static_cast<int64_t>(stop));
            const std::string where = std::to_string(length) + " squares, limit " + std::to_string(stop);
            for (int round = 0; round < 2; ++round)
                expect_same_run(run_search(play, path, static_cast<int64_t>(stop)), plain, where);
        }
        // A limit beyond the subtree's tours is not reached.
        expect_same_run(run_search(play, path, static_cast<int64_t>(all.tours + 1)), all, "past the last tour");
    }
}

TEST(FastSearch, First200000ToursFromA8MatchThePlainSearch)
{
    keep_tours = 200000;
    const std::vector<int> path{1};
    const auto plain = run_search(plain_play, path, 200000);
    const auto fast = run_search(play, path, 200000);
    keep_tours = 100000;
    ASSERT_EQ(plain.found.size(), 200000u);
    expect_same_run(fast, plain, "from A8");
}

TEST(FastSearch, FirstToursFromEveryCornerMatchThePlainSearch)
{
    for (int square : {1, 8, 57, 64, 28}) {
        const std::vector<int> path{square};
        const auto plain = run_search(plain_play, path, 20000);
        ASSERT_EQ(plain.status, 1);
        expect_same_run(run_search(play, path, 20000), plain, "from " + path_text(&square, 1));
    }
}

}  // namespace
