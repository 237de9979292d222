#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "first_tour.h"
#include "knight_geometry.h"
#include "move_list.h"
#include "plain_play.h"
#include "recording_census.h"
#include "remembered.h"
#include "search.h"

namespace {

using own_search = tour_search<remembered::own_states>;
using shared_search = tour_search<remembered::shared_view>;

// Shared tables so small that entries are overwritten and the ring comes
// round all the time.
constexpr int TINY_TABLE_BITS = 8;
constexpr size_t TINY_RING_BYTES = size_t{4} << 20;
constexpr size_t SMALLEST_RING = 2 * remembered::shared_states::STRETCH;

uint64_t square_bit(int s) { return uint64_t{1} << bit_of(s); }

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
// That is what the plain search has counted when it completes path.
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

// What one search did from a path.
struct search_run {
    std::vector<recorded_tour> found;  // the tours kept; for the plain search, its calls at each
    uint64_t count;                    // tours handed to the sink
    uint64_t counted;                  // what the search's own count of tours grew by
    uint64_t calls;                    // of the plain recursion, up to the tour it stopped at if it did
    bool finished;                     // what run returned
    std::vector<int> last;             // the last tour handed over
};

constexpr size_t KEEP = 100000;

// The plain search from path, told to stop at tour number stop (never when 0).
search_run plain_run(const std::vector<int>& path, uint64_t stop, size_t keep = KEEP)
{
    plain_search plain;
    tour_recorder sink(stop, keep, [&] { return plain.calls(); });
    const bool finished = plain.run(path.data(), static_cast<int>(path.size()), sink);
    return {std::move(sink.kept), sink.count, plain.tours(), plain.calls(), finished, std::move(sink.last)};
}

// The fast search from path. It counts no calls: they are those below the
// path when it found every tour, else those up to the tour it stopped at.
template <class Search>
search_run fast_run(Search& search, const std::vector<int>& path, uint64_t stop, size_t keep = KEEP)
{
    tour_recorder sink(stop, keep);
    const uint64_t before = search.tours();
    const bool finished = search.run(path.data(), static_cast<int>(path.size()), sink);
    uint64_t calls = 0;
    if (finished) calls = calls_below(path.back(), free_after(path));
    else if (sink.last.empty()) ADD_FAILURE() << "stopped without a tour";
    else calls = calls_up_to(sink.last, path.size() - 1);
    return {std::move(sink.kept), sink.count, search.tours() - before, calls, finished, std::move(sink.last)};
}

void expect_same_run(const search_run& fast, const search_run& plain, const std::string& where)
{
    EXPECT_EQ(fast.finished, plain.finished) << where;
    EXPECT_EQ(fast.calls, plain.calls) << where;
    EXPECT_EQ(fast.count, plain.count) << where;
    EXPECT_EQ(fast.counted, plain.count) << where;
    EXPECT_EQ(fast.last, plain.last) << where;
    ASSERT_EQ(fast.found.size(), plain.found.size()) << where;
    for (size_t i = 0; i < fast.found.size(); ++i)
        ASSERT_EQ(fast.found[i].text, plain.found[i].text) << where << " tour " << i;
}

std::vector<int> cut(const char* tour, int length)
{
    const auto squares = squares_of(tour);
    return {squares.begin(), squares.begin() + length};
}

std::string text_of(const std::vector<int>& path) { return path_text(path.data(), static_cast<int>(path.size())); }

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

// The anchors hold for the oracle itself, for the count of calls and for the
// search; every tour continues its path.
TEST(Anchors, ThePlainRecursionTheCountAndTheSearchAgreeWithThem)
{
    const auto search = std::make_unique<own_search>();
    for (const auto& a : anchors) {
        const auto path = squares_of(a.path);
        const std::string where = std::to_string(path.size()) + " squares: " + a.path;
        const auto plain = plain_run(path, 0);
        EXPECT_TRUE(plain.finished) << where;
        EXPECT_EQ(plain.count, a.tours) << where;
        EXPECT_EQ(plain.counted, a.tours) << where;
        EXPECT_EQ(plain.calls, a.calls) << where;
        EXPECT_EQ(calls_below(path.back(), free_after(path)), a.calls) << where;
        const auto fast = fast_run(*search, path, 0);
        EXPECT_TRUE(fast.finished) << where;
        EXPECT_EQ(fast.count, a.tours) << where;
        EXPECT_EQ(fast.counted, a.tours) << where;
        expect_same_run(fast, plain, where);
        for (const auto& t : fast.found) EXPECT_EQ(t.text.substr(0, 2 * path.size()), a.path) << where;
    }
}

struct first_tour_case {
    int square;
    uint64_t calls;
    const char* text;
};

TEST(Search, FindsTheFirstTourOnItsCallAndStopsWhenTheSinkSaysSo)
{
    const auto search = std::make_unique<own_search>();
    for (const auto& c : {first_tour_case{1, 5909, first_tour_a8}, first_tour_case{64, 497, first_tour_h1}}) {
        const std::vector<int> path{c.square};
        const auto fast = fast_run(*search, path, 1);
        EXPECT_FALSE(fast.finished);
        ASSERT_EQ(fast.found.size(), 1u);
        EXPECT_EQ(fast.found[0].text, c.text);
        EXPECT_EQ(fast.calls, c.calls);
        EXPECT_EQ(fast.counted, 1u);
        const auto plain = plain_run(path, 1);
        EXPECT_FALSE(plain.finished);
        ASSERT_EQ(plain.found.size(), 1u);
        EXPECT_EQ(plain.found[0].text, c.text);
        EXPECT_EQ(plain.found[0].calls, c.calls);
        EXPECT_EQ(plain.calls, c.calls) << "the plain search stops on the tour's call";
    }
}

TEST(Search, MillionthTourFromA8)
{
    const auto search = std::make_unique<own_search>();
    const auto fast = fast_run(*search, {1}, 1000000, 0);
    EXPECT_FALSE(fast.finished);
    EXPECT_EQ(fast.count, 1000000u);
    EXPECT_EQ(search->tours(), 1000000u);
    EXPECT_EQ(fast.calls, 293576327u);
}

TEST(Search, RefusesWhatIsNotAPartialPathAndSearchesNormallyAfter)
{
    std::vector<int> every(SQUARES);
    for (int s = 1; s <= SQUARES; ++s) every[s - 1] = s;
    std::vector<int> too_long = every;
    too_long.push_back(1);
    struct refused {
        std::vector<int> path;
        int length;
    };
    const refused cases[] = {
        {{1}, 0}, {too_long, 65}, {{0}, 1}, {{65}, 1}, {{-1}, 1}, {{1, 11, 1}, 3}, {{1, 11, 0}, 3}, {{11, 11}, 2},
    };
    const auto search = std::make_unique<own_search>();
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.length) + " squares from " + std::to_string(c.path[0]);
        tour_recorder fast_sink, plain_sink;
        EXPECT_THROW(search->run(c.path.data(), c.length, fast_sink), std::invalid_argument) << where;
        plain_search plain;
        EXPECT_THROW(plain.run(c.path.data(), c.length, plain_sink), std::invalid_argument) << where;
        EXPECT_EQ(fast_sink.count + plain_sink.count, 0u) << where;
    }
    const auto first = fast_run(*search, {1}, 1);
    ASSERT_EQ(first.found.size(), 1u);
    EXPECT_EQ(first.found[0].text, first_tour_a8);
    EXPECT_EQ(search->tours(), 1u);
}

// Paths that leave free squares their last square cannot reach: one square
// whose every neighbour is taken, and a group of squares cut off from the
// rest. They hold no tour, though the plain search walks what is left.
TEST(Search, PathThatCutsTheBoardInTwoHoldsNoTour)
{
    const char* texts[] = {
        "G8E7G6F8D7B8A6C5D3F2D1B2A4C3B1A3B5A7C8B6A8C7E6G5H3F4D5E3C2D4B3A5B7D8C6B4A2C1E2G3H5",
        "E3G2E1D3B4C6D4B3A1C2A3B5A7C8B6A4C3B1D2C4B2D1F2H1G3F1H2G4H6F7H8G6E7F5H4F3G1E2F4H5",
    };
    const auto search = std::make_unique<own_search>();
    for (const char* text : texts) {
        const auto path = squares_of(text);
        const auto plain = plain_run(path, 0);
        ASSERT_EQ(plain.count, 0u) << text;
        ASSERT_GT(plain.calls, 10000u) << text;
        expect_same_run(fast_run(*search, path, 0), plain, text);
    }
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

// The tours and, at each, the calls of the plain recursion.
TEST(Search, SubtreesFromPartialPathsMatchThePlainSearch)
{
    const auto search = std::make_unique<own_search>();
    int dead = 0, alive = 0;
    for (const auto& path : partial_paths()) {
        const std::string where = text_of(path);
        const auto plain = plain_run(path, 0);
        (plain.count == 0 ? dead : alive) += 1;
        const auto fast = fast_run(*search, path, 0);
        expect_same_run(fast, plain, where);
        for (size_t i = 0; i < fast.found.size() && i < plain.found.size(); ++i)
            EXPECT_EQ(calls_up_to(squares_of(fast.found[i].text), path.size() - 1), plain.found[i].calls)
                << where << " tour " << i;
    }
    EXPECT_GT(dead, 5) << "the table must hold dead ends";
    EXPECT_GT(alive, 5);
}

// tours() only grows: each run's tours, stopped or not, are added to it.
TEST(Search, CountsTheToursOfEveryRun)
{
    const auto wide = cut(first_tour_a8, 44), narrow = cut(first_tour_a8, 46);
    const auto search = std::make_unique<own_search>();
    const uint64_t all_wide = fast_run(*search, wide, 0).count;
    fast_run(*search, wide, 7);
    const uint64_t all_narrow = fast_run(*search, narrow, 0).count;
    EXPECT_EQ(all_wide, plain_run(wide, 0).count);
    EXPECT_EQ(all_narrow, plain_run(narrow, 0).count);
    EXPECT_EQ(search->tours(), all_wide + 7 + all_narrow);
}

// Stopped by its sink at tours of every kind (searched, replayed, the last of
// a state), the search leaves nothing behind that changes the next run, from
// another path or the same one, from cold states or warm ones.
template <class Search>
void expect_normal_runs_after_stops(Search& search)
{
    const auto wide = cut(first_tour_a8, 44), narrow = cut(first_tour_a8, 46);
    const auto plain_wide = plain_run(wide, 0), plain_narrow = plain_run(narrow, 0);
    ASSERT_EQ(plain_wide.count, 1600u);
    ASSERT_EQ(plain_narrow.count, 548u);
    for (bool warm : {false, true})
        for (uint64_t stop : {uint64_t{1}, uint64_t{7}, uint64_t{100}, uint64_t{548}, uint64_t{1599}}) {
            const std::string where = std::string(warm ? "warm" : "cold") + ", stopped at tour " + std::to_string(stop);
            if (!warm) search.forget();
            const auto stopped = fast_run(search, wide, stop);
            EXPECT_FALSE(stopped.finished) << where;
            ASSERT_EQ(stopped.found.size(), stop) << where;
            EXPECT_EQ(stopped.found.back().text, plain_wide.found[stop - 1].text) << where;
            expect_same_run(fast_run(search, narrow, 0), plain_narrow, where + ", then the narrow path");
            expect_same_run(fast_run(search, wide, 0), plain_wide, where + ", then the wide path");
        }
}

TEST(Search, StoppedBySinkSearchesNormallyNext)
{
    const auto search = std::make_unique<own_search>();
    expect_normal_runs_after_stops(*search);
}

TEST(Search, StopsAtTheSameTourAndCallAsThePlainSearch)
{
    constexpr size_t every = SIZE_MAX;  // tours kept
    const auto search = std::make_unique<own_search>();
    for (int length : {38, 44, 50}) {
        const auto path = cut(first_tour_a8, length);
        const auto all = plain_run(path, 0, every);
        ASSERT_GE(all.count, 8u);
        for (uint64_t stop : {uint64_t{1}, uint64_t{2}, uint64_t{7}, all.count / 2, all.count - 1, all.count}) {
            const std::string where = std::to_string(length) + " squares, stopped at tour " + std::to_string(stop);
            const auto plain = plain_run(path, stop, every);
            EXPECT_EQ(plain.calls, all.found[stop - 1].calls) << where;
            // The second run meets the states the first one remembered.
            for (int round = 0; round < 2; ++round) expect_same_run(fast_run(*search, path, stop, every), plain, where);
        }
        // A stop beyond the subtree's tours is not reached.
        expect_same_run(fast_run(*search, path, all.count + 1, every), all, "past the last tour");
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
    for (int square : {1, 10, 37, 64})
        for (const auto& t : plain_run({square}, 300).found) texts.push_back(t.text);
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> paths;
    for (int n = 0; n < count; ++n) {
        const auto tour = squares_of(texts[rng() % texts.size()]);
        const int length = shortest + static_cast<int>(rng() % (longest - shortest + 1));
        paths.emplace_back(tour.begin(), tour.begin() + length);
    }
    return paths;
}

std::vector<std::vector<int>> mixed_paths(unsigned seed, int count)
{
    auto paths = random_paths(seed, count, 40, 62);
    for (auto& p : tour_cuts(seed + 1, count, 41, 63)) paths.push_back(p);
    return paths;
}

TEST(FastSearch, MatchesThePlainSearchFromRandomPartialPaths)
{
    const auto search = std::make_unique<own_search>();
    int alive = 0, dead = 0;
    for (const auto& path : mixed_paths(2026, 150)) {
        const std::string where = text_of(path);
        const auto plain = plain_run(path, 0);
        (plain.count ? alive : dead) += 1;
        // The second fast run meets the states the first one remembered.
        for (int round = 0; round < 2; ++round) expect_same_run(fast_run(*search, path, 0), plain, where);
    }
    EXPECT_GT(alive, 20);
    EXPECT_GT(dead, 20);
}

// Paths that leave 26 to 28 free squares and no tour: the count of calls
// takes in such regions without the search walking them.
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
    const auto search = std::make_unique<own_search>();
    for (const char* text : texts) {
        const auto path = squares_of(text);
        const auto plain = plain_run(path, 0);
        ASSERT_EQ(plain.count, 0u) << text;
        ASSERT_GT(plain.calls, 100000u) << text;
        for (int round = 0; round < 2; ++round) expect_same_run(fast_run(*search, path, 0), plain, text);
    }
}

TEST(FastSearch, First200000ToursFromA8MatchThePlainSearch)
{
    const auto plain = plain_run({1}, 200000, 200000);
    ASSERT_EQ(plain.found.size(), 200000u);
    const auto search = std::make_unique<own_search>();
    expect_same_run(fast_run(*search, {1}, 200000, 200000), plain, "from A8");
}

TEST(FastSearch, FirstToursFromEveryCornerMatchThePlainSearch)
{
    const auto search = std::make_unique<own_search>();
    for (int square : {1, 8, 57, 64, 28}) {
        const std::vector<int> path{square};
        const auto plain = plain_run(path, 20000);
        ASSERT_FALSE(plain.finished);
        expect_same_run(fast_run(*search, path, 20000), plain, "from " + text_of(path));
    }
}

// Two searches on one set of tiny shared states, each meeting the states the
// other stored and overwrote, against a search with its own states. With a
// tiny table entries are overwritten all the time; with a large table and the
// smallest ring, entries outlive the tours they point to in the ring.
TEST(SharedStates, TinySharedTablesGiveTheToursOfOwnStates)
{
    struct tiny {
        int table_bits;
        size_t ring_bytes;
    };
    const auto own = std::make_unique<own_search>();
    for (const auto [table_bits, ring_bytes] : {tiny{TINY_TABLE_BITS, TINY_RING_BYTES}, tiny{16, SMALLEST_RING}}) {
        const std::string tables = std::to_string(table_bits) + "-bit table, ring of " + std::to_string(ring_bytes);
        remembered::shared_states states(table_bits, ring_bytes);
        const auto first = std::make_unique<shared_search>(states), second = std::make_unique<shared_search>(states);
        for (const auto& path : mixed_paths(2028, 40)) {
            const auto expected = fast_run(*own, path, 0);
            for (auto* search : {first.get(), second.get(), first.get()})
                expect_same_run(fast_run(*search, path, 0), expected, tables + ": " + text_of(path));
        }
        for (int square : {1, 64}) {
            const std::vector<int> path{square};
            const auto expected = fast_run(*own, path, 50000);
            for (auto* search : {first.get(), second.get()})
                expect_same_run(fast_run(*search, path, 50000), expected, tables + ": from " + text_of(path));
        }
        EXPECT_GT(states.at.load(), states.ring_bytes) << tables << ": the ring must have come round";
    }
}

TEST(SharedStates, StoppedBySinkSearchesNormallyNext)
{
    remembered::shared_states states(TINY_TABLE_BITS, TINY_RING_BYTES);
    const auto search = std::make_unique<shared_search>(states);
    expect_normal_runs_after_stops(*search);
}

// Searches on several threads at once, each from every path in its own
// order, store and replay states in the same tiny tables.
TEST(SharedStates, SearchesOnSeveralThreadsEachFindTheToursOfOwnStates)
{
    const auto paths = tour_cuts(2030, 24, 40, 52);
    std::vector<search_run> expected;
    {
        const auto own = std::make_unique<own_search>();
        for (const auto& path : paths) expected.push_back(fast_run(*own, path, 0));
    }
    remembered::shared_states states(TINY_TABLE_BITS, TINY_RING_BYTES);
    constexpr int THREADS = 4;
    constexpr size_t strides[THREADS] = {1, 5, 7, 11};  // prime to the number of paths: each visits all
    std::vector<int> wrong(THREADS), runs(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            const auto search = std::make_unique<shared_search>(states);
            for (int round = 0; round < 2; ++round)
                for (size_t i = 0; i < paths.size(); ++i) {
                    const size_t p = (i * strides[t] + static_cast<size_t>(t)) % paths.size();
                    tour_recorder sink;
                    const bool finished = search->run(paths[p].data(), static_cast<int>(paths[p].size()), sink);
                    bool same =
                        finished && sink.count == expected[p].count && sink.kept.size() == expected[p].found.size();
                    for (size_t j = 0; same && j < sink.kept.size(); ++j)
                        same = sink.kept[j].text == expected[p].found[j].text;
                    wrong[t] += !same;
                    ++runs[t];
                }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(runs[t], 2 * static_cast<int>(paths.size())) << "thread " << t;
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

}  // namespace
