#include <gtest/gtest.h>

#include <string>

#include "plain_play.h"
#include "producer.h"
#include "search.h"
#include "sink.h"
#include "stream_tours.h"

namespace {

struct enough {};

std::vector<tour_path>* plain_out;
uint64_t plain_wanted;

}  // namespace

std::vector<tour_path> read_stream(tour_stream& s)
{
    std::vector<tour_path> tours;
    tour_block block;
    tour_path path{};
    while (s.next(block)) {
        EXPECT_GT(block.tours, 0u);
        const uint8_t* p = block.bytes.data();
        const uint8_t* end = p + block.bytes.size();
        for (uint64_t t = 0; t < block.tours; ++t) {
            EXPECT_LT(p, end);
            const int f = *p++;
            EXPECT_LT(f, 64);
            if (tours.empty()) {
                EXPECT_EQ(f, 0) << "the first record must be whole";
            }
            tour_path next = path;
            for (int i = f; i < 64; ++i) next[i] = *p++;
            // f is never past the first square that changed.
            if (!tours.empty()) {
                for (int i = 0; i < f; ++i) EXPECT_EQ(next[i], path[i]);
            }
            path = next;
            tours.push_back(path);
        }
        EXPECT_EQ(p, end) << "the block holds exactly its records";
    }
    EXPECT_TRUE(block.bytes.empty());
    EXPECT_FALSE(s.next(block)) << "a finished stream stays finished";
    return tours;
}

std::vector<tour_path> plain_tours(const int* prefix, int length, uint64_t count)
{
    std::vector<tour_path> out;
    plain_out = &out;
    plain_wanted = count;
    tour_sink = [](const int* path) {
        tour_path t;
        for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(path[i]);
        plain_out->push_back(t);
        if (plain_out->size() == plain_wanted) throw enough{};
    };
    for (int& b : board) b = 0;
    for (int i = 0; i < length - 1; ++i) {
        moves[i] = prefix[i];
        board[prefix[i]] = 1;
    }
    k = length - 1;
    limit = 0;
    try {
        plain_play(prefix[length - 1]);
    } catch (const enough&) {
    }
    for (int& b : board) b = 0;
    k = 0;
    return out;
}

namespace {

// The path of the first tour from A8.
std::vector<int> first_tour_prefix(int n)
{
    const std::vector<tour_path> first = plain_tours(std::vector<int>{1}.data(), 1, 1);
    return std::vector<int>(first[0].begin(), first[0].begin() + n);
}

struct stream_case {
    const char* name;
    std::vector<int> prefix;
    uint64_t count;
};

}  // namespace

// Both forms of the stream hand over the plain recursion's tours in its
// order: across blocks, from partial paths, stopping at the count or where
// the path runs out of tours.
TEST(TourStream, TheToursOfThePlainRecursionInItsOrder)
{
    const stream_case cases[] = {
        {"a8, several blocks", {1}, 20000},
        {"h1, a few", {64}, 5},
        {"a8, one", {1}, 1},
        {"a partial path, all its tours", first_tour_prefix(44), 1000000},
        {"a partial path, cut", first_tour_prefix(40), 3000},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.prefix.size());
        const std::vector<tour_path> expected = plain_tours(c.prefix.data(), n, c.count);
        ASSERT_FALSE(expected.empty());
        if (c.count > 100000) {
            EXPECT_LT(expected.size(), c.count) << "the path should run out first";
        }
        for (bool lockstep : {false, true}) {
            SCOPED_TRACE(lockstep ? "lockstep" : "running ahead");
            auto s =
                lockstep ? lockstep_tours(c.prefix.data(), n, c.count) : sequential_tours(c.prefix.data(), n, c.count);
            EXPECT_EQ(read_stream(*s), expected);
        }
    }
}

// A stream dropped after its first block stops its search, and the next
// stream starts afresh.
TEST(TourStream, ADroppedStreamLeavesTheSearchReady)
{
    const int a8[1] = {1};
    const std::vector<tour_path> expected = plain_tours(a8, 1, 10000);
    {
        auto s = sequential_tours(a8, 1, 1000000000);
        tour_block block;
        ASSERT_TRUE(s->next(block));
    }
    {
        auto s = lockstep_tours(a8, 1, 1000000000);  // never read
    }
    auto s = sequential_tours(a8, 1, 10000);
    EXPECT_EQ(read_stream(*s), expected);
}
