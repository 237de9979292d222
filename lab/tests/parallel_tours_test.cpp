#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "move_list.h"
#include "parallel_tours.h"
#include "plain_play.h"
#include "remembered.h"
#include "search.h"
#include "stream_tours.h"

namespace {

using tour = tour_path;

const char first_tour_a8[] =
    "A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
    "E6C5A4B6D5F6E4C3D1E3";
const char first_tour_h1[] =
    "H1G3F1H2G4H6G8E7C8A7B5A3B1D2B3A1C2E1G2H4G6H8F7D8B7A5C6B8A6C7A8B6A4B2D1F2H3G1E2C1A2B4D5F6H7F8D7C5E6G5F3D4F5"
    "E3C4E5D3F4H5G7E8D6E4C3";

std::vector<int> squares_of(const std::string& text)
{
    std::vector<int> path;
    for (size_t i = 0; i < text.size(); i += 2) path.push_back((text[i] - 'A') + 8 * (8 - (text[i + 1] - '0')) + 1);
    return path;
}

std::vector<int> cut(const char* text, int length)
{
    auto path = squares_of(text);
    path.resize(length);
    return path;
}

std::string text_of(const std::vector<int>& path)
{
    std::string s;
    for (int square : path) {
        s += file_letter(square);
        s += rank_digit(square);
    }
    return s;
}

// The first `most` tours below path (all with 0), in order, from a search
// (the plain recursion or the fast search).
template <class Search>
std::vector<tour> tours_below(Search& search, const std::vector<int>& path, uint64_t most)
{
    std::vector<tour> found;
    search.run(path.data(), static_cast<int>(path.size()), [&](const int* t) {
        tour kept;
        std::copy(t, t + SQUARES, kept.begin());
        found.push_back(kept);
        return found.size() != most;
    });
    return found;
}

std::vector<tour> plain_below(const std::vector<int>& path, uint64_t most = 0)
{
    plain_search plain;
    return tours_below(plain, path, most);
}

std::vector<tour> fast_below(const std::vector<int>& path, uint64_t most)
{
    const auto search = std::make_unique<tour_search<remembered::own_states>>();
    return tours_below(*search, path, most);
}

// Every tour of a stream: its records are checked, each f exactly the first
// square that changed.
std::vector<tour> drain(tour_stream& stream) { return read_stream(stream, record_f::first_change); }

struct tuned {
    const char* name;
    parallel_tuning tuning;
};

// With FEW_SHARED_STATES, the workers share states so few that they are
// overwritten, and their ring comes round, all the time.
parallel_tuning base_tuning()
{
    parallel_tuning t;
#ifdef FEW_SHARED_STATES
    t.state_table_bits = 8;
    t.state_ring_bytes = size_t{4} << 20;
#endif
    return t;
}

parallel_tuning tuning_of(uint64_t first, uint64_t most, size_t bytes, int pieces, int merge)
{
    parallel_tuning t = base_tuning();
    t.first_budget = first;
    t.max_budget = most;
    t.piece_bytes = bytes;
    t.pieces_per_worker = pieces;
    t.merge_depth = merge;
    return t;
}

// The ways of cutting the work that make each kind of boundary frequent.
std::vector<tuned> tunings()
{
    return {
        {"default", base_tuning()},
        {"budgets of 1 to 20 tours", tuning_of(1, 20, 1 << 16, 4, 44)},
        {"pieces of 200 bytes", tuning_of(64, UINT64_MAX, 200, 4, 44)},
        {"one piece at a time in all", tuning_of(5, 40, 1 << 16, 1, 44)},
        {"every depth a job of its own", tuning_of(2, 50, 1 << 16, 2, 64)},
        {"every depth in one job", tuning_of(2, 50, 1 << 16, 2, 1)},
    };
}

void expect_same_tours(const std::vector<tour>& got, const std::vector<tour>& want, const std::string& where)
{
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << where << ", tour " << i;
}

// Partial paths whose subtrees hold a few hundred to a few thousand tours.
TEST(ParallelTours, MatchTheSubtreesOfThePlainRecursion)
{
    const std::vector<std::vector<int>> paths = {cut(first_tour_a8, 41), cut(first_tour_h1, 43),
                                                 cut(first_tour_a8, 46)};
    for (const auto& path : paths) {
        const auto all = plain_below(path);
        ASSERT_GT(all.size(), 500u);
        const uint64_t n = all.size();
        for (const auto& t : tunings())
            for (int workers : {1, 2, 3, 8}) {
                for (uint64_t count : {uint64_t{1}, n / 3, n - 1, n, n + 5}) {
                    const std::string where = text_of(path) + ", " + t.name + ", " + std::to_string(workers) +
                                              " workers, " + std::to_string(count) + " tours";
                    auto stream = parallel_tours(path.data(), static_cast<int>(path.size()), count, workers, t.tuning);
                    const std::vector<tour> want(all.begin(), all.begin() + static_cast<long>(std::min(count, n)));
                    expect_same_tours(drain(*stream), want, where);
                }
            }
    }
}

TEST(ParallelTours, MatchTheFirst300000ToursOfTheSearchFromA8)
{
    const std::vector<int> a8{1};
    const auto want = fast_below(a8, 300000);
    ASSERT_EQ(want.size(), 300000u);
    ASSERT_EQ(text_of({want[0].begin(), want[0].end()}), first_tour_a8);
    for (int workers : {1, 3, 14}) {
        auto stream = parallel_tours(a8.data(), 1, 300000, workers, base_tuning());
        expect_same_tours(drain(*stream), want, std::to_string(workers) + " workers");
    }
    auto stream = parallel_tours(a8.data(), 1, 300000, 4, tuning_of(1, 200, 4096, 3, 40));
    expect_same_tours(drain(*stream), want, "small pieces");
}

// Searches that share their states replay what the others stored, and hand
// over the same tours as a search with states of its own: two searches in
// turn on the same shared states, the second replaying the first's, and a
// stream's workers between them.
TEST(ParallelTours, StatesStoredByOneSearchAreReplayedByAll)
{
    const std::vector<int> a8{1};
    const auto want = fast_below(a8, 200000);
    ASSERT_EQ(want.size(), 200000u);
    const parallel_tuning t = base_tuning();
    remembered::shared_states states(t.state_table_bits, t.state_ring_bytes);
    for (int round = 0; round < 2; ++round) {
        const auto search = std::make_unique<tour_search<remembered::shared_view>>(states);
        expect_same_tours(tours_below(*search, a8, 200000), want, "search " + std::to_string(round));
    }
    auto stream = parallel_tours(a8.data(), 1, 200000, 6, t);
    expect_same_tours(drain(*stream), want, "a stream's workers");
}

// A move off the first tour from A8, late enough for the plain recursion to
// be quick, that leads to no tour.
std::vector<int> dead_end()
{
    const auto whole = squares_of(first_tour_a8);
    for (int length = 50; length < SQUARES; ++length) {
        std::vector<int> path(whole.begin(), whole.begin() + length);
        for (const int* t = list[path.back()]; *t != 0; ++t)
            if (std::find(path.begin(), path.end(), *t) == path.end() && *t != whole[length]) {
                path.push_back(*t);
                if (plain_below(path).empty()) return path;
                path.pop_back();
            }
    }
    return {};
}

TEST(ParallelTours, PathsWithOneTourOrNone)
{
    const auto whole = squares_of(first_tour_a8);
    const auto dead = dead_end();
    ASSERT_FALSE(dead.empty());
    for (int workers : {1, 3}) {
        auto one = parallel_tours(whole.data(), SQUARES, 10, workers, base_tuning());
        expect_same_tours(drain(*one), plain_below(whole), "a whole tour");
        auto none = parallel_tours(dead.data(), static_cast<int>(dead.size()), 10, workers, base_tuning());
        EXPECT_TRUE(drain(*none).empty()) << text_of(dead);
        auto nothing_asked = parallel_tours(whole.data(), 1, 0, workers, base_tuning());
        EXPECT_TRUE(drain(*nothing_asked).empty());
    }
}

// Whether tour a comes before tour b in the search's order.
bool searched_before(const tour& a, const tour& b)
{
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (i == a.size()) return false;
    const auto place = [&](uint8_t t) { return std::find(list[a[i - 1]], list[a[i - 1]] + 8, t) - list[a[i - 1]]; };
    return place(a[i]) < place(b[i]);
}

// Each process of a search split across processes searches its share of
// the subtrees at one depth: the shares, merged in the search's order, are
// the search's tours, each once. Each share's first tours cover its part of
// the first tours of the search.
TEST(ParallelTours, TheSharesOfTheSubtreesMergedAreTheSearch)
{
    const std::vector<int> a8{1};
    constexpr uint64_t N = 200000;
    const auto want = fast_below(a8, N);
    for (const auto& [depth, ranks] : {std::pair{36, 2}, std::pair{36, 3}, std::pair{40, 5}, std::pair{20, 2}}) {
        std::vector<tour> merged;
        for (int rank = 0; rank < ranks; ++rank) {
            parallel_tuning t = base_tuning();
            t.share = {depth, rank, ranks};
            auto stream = parallel_tours(a8.data(), 1, N, 3, t);
            const auto share = drain(*stream);
            merged.insert(merged.end(), share.begin(), share.end());
        }
        std::sort(merged.begin(), merged.end(), searched_before);
        ASSERT_GE(merged.size(), N);
        merged.resize(N);
        expect_same_tours(merged, want, std::to_string(ranks) + " shares at depth " + std::to_string(depth));
    }
}

TEST(ParallelTours, RejectsWhatIsNotAPartialPathOrAWorkerCount)
{
    const int path[] = {1, 11, 1, 0, 65};
    EXPECT_THROW(parallel_tours(path, 0, 10, 2), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path, 65, 10, 2), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path, 3, 10, 2), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path + 3, 1, 10, 2), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path + 4, 1, 10, 2), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path, 2, 10, 0), std::invalid_argument);
    EXPECT_THROW(parallel_tours(path, 2, 10, 2, tuning_of(1, 1, 64, 1, 44)), std::invalid_argument);
    for (const subtree_share bad : {subtree_share{43, 0, 2}, subtree_share{36, 2, 2}, subtree_share{36, 0, 0}}) {
        parallel_tuning t;
        t.share = bad;
        EXPECT_THROW(parallel_tours(path, 2, 10, 2, t), std::invalid_argument);
    }
}

// A stream dropped while its workers have plenty left to do stops them: its
// end waits for them, so a worker that went on would hold the test up. One
// run to its end stops them too.
TEST(ParallelTours, ADroppedStreamStopsItsWorkers)
{
    const int a8 = 1;
    for (int round = 0; round < 20; ++round) {
        auto stream = parallel_tours(&a8, 1, UINT64_MAX, 6, base_tuning());
        tour_block block;
        ASSERT_TRUE(stream->next(block));
        ASSERT_TRUE(stream->next(block));
    }
    auto stream = parallel_tours(&a8, 1, 1000, 3, base_tuning());
    EXPECT_EQ(drain(*stream).size(), 1000u);
}

}  // namespace
