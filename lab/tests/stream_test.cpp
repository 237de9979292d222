#include <gtest/gtest.h>

#include <string>

#include "stream_tours.h"
#include "tour_stream.h"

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
