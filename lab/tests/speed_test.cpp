#include "speed.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> keys_seen;

uint32_t recording(const void* key, size_t length)
{
    keys_seen.emplace_back(static_cast<const char*>(key), length);
    return 0;
}

uint32_t slow(const void*, size_t)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

hash_entry entry_of(const char* name, hash_fn fn)
{
    hash_entry e;
    e.name = name;
    e.fn = fn;
    return e;
}

}  // namespace

// Every round goes over the same keys: the whole texts of the first 4,096
// tours from A8, in the search's order.
TEST(SpeedAlone, EveryRoundReadsTheSameFixedKeysWhole)
{
    keys_seen.clear();
    const alone_speeds s = time_alone({entry_of("recording", recording)}, key_kind::text, stop_request{});
    ASSERT_EQ(s.of.size(), 1u);
    EXPECT_EQ(s.of[0].rounds, ALONE_ROUNDS);
    EXPECT_EQ(s.of[0].keys, ALONE_KEYS);
    ASSERT_EQ(keys_seen.size(), ALONE_ROUNDS * ALONE_KEYS);
    const std::vector<std::string> first(keys_seen.begin(), keys_seen.begin() + ALONE_KEYS);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), ALONE_KEYS);
    for (int r = 1; r < ALONE_ROUNDS; ++r)
        EXPECT_TRUE(std::equal(first.begin(), first.end(), keys_seen.begin() + r * ALONE_KEYS)) << "round " << r;
    for (const std::string& key : first) {
        ASSERT_EQ(key.size(), 128u);
        EXPECT_EQ(key.compare(0, 2, "A8"), 0) << key;
        std::set<std::string> squares;
        for (size_t i = 0; i < key.size(); i += 2) squares.insert(key.substr(i, 2));
        EXPECT_EQ(squares.size(), 64u) << key;
    }
    // Tours next to each other in the search share the start of their text.
    EXPECT_EQ(first[0].substr(0, 100), first[1].substr(0, 100));
    EXPECT_LE(s.of[0].low, s.of[0].ns_per_key);
    EXPECT_LE(s.of[0].ns_per_key, s.of[0].high);
}

// A hash too slow for every round of every key is timed on the keys its
// share of the time allows, and says so; the next is timed in full.
TEST(SpeedAlone, ASlowHashIsTimedOnFewerKeys)
{
    keys_seen.clear();
    const alone_speeds s =
        time_alone({entry_of("slow", slow), entry_of("recording", recording)}, key_kind::squares, stop_request{});
    ASSERT_EQ(s.of.size(), 2u);
    EXPECT_EQ(s.of[0].rounds, 1);
    EXPECT_GT(s.of[0].keys, 0u);
    EXPECT_LT(s.of[0].keys, ALONE_KEYS);
    EXPECT_GE(s.of[0].ns_per_key, 1e6);
    EXPECT_EQ(s.of[1].rounds, ALONE_ROUNDS);
    ASSERT_EQ(keys_seen.size(), ALONE_ROUNDS * ALONE_KEYS);
    EXPECT_EQ(keys_seen.front().size(), 64u);
}
