#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "counting.h"
#include "lab_memory.h"
#include "plain_counts.h"

namespace {

struct value_case {
    const char* name;
    int bits;
    size_t keys;
    uint32_t pool;     // values drawn from this many (0: any 32-bit value)
    size_t one_value;  // leading copies of a single value
    uint32_t window;   // if not 0, the values lie in this many about 2^31, where the counts' parts meet
};

std::vector<uint32_t> values_of(const value_case& c, std::mt19937& random)
{
    std::vector<uint32_t> pool(c.pool);
    for (uint32_t& v : pool) v = c.window ? 0x80000000u - c.window / 2 + random() % c.window : random();
    std::vector<uint32_t> values(c.keys);
    for (size_t i = 0; i < c.keys; ++i)
        values[i] = i < c.one_value ? 0xDEADBEEF
                    : c.pool        ? pool[random() % c.pool]
                    : c.window      ? 0x80000000u - c.window / 2 + random() % c.window
                                    : static_cast<uint32_t>(random());
    return values;
}

}  // namespace

// Counts far past a byte's 255 (8 bits, 780 keys a slot), repeats of whole
// values and of their XORs, one slot past the histogram's cap, and chunks of
// every size: each look equals the plain count of the same values, at the
// widths of small tables and of the default 27 bits (values close together
// share high slots there) and more.
TEST(Counting, EveryFigureEqualsThePlainCount)
{
    const value_case cases[] = {
        {"uniform, past 255 a slot", 8, 200000, 0, 0, 0},
        {"few distinct values", 12, 60000, 3000, 0, 0},
        {"one slot past the cap", 10, 30000, 0, HISTOGRAM_CAP + 100, 0},
        {"sparse", 20, 5000, 0, 0, 0},
        {"27 bits, close values", 27, 40000, 0, 0, 1 << 14},
        {"27 bits, one slot past the cap", 27, 9000, 400, HISTOGRAM_CAP + 100, 0},
        {"29 bits, sparse", 29, 3000, 0, 0, 0},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.name);
        lab_memory memory(hash_counts::bytes_needed(c.bits));
        hash_counts counts(c.bits, memory.get());
        plain_counts plain(c.bits);
        std::mt19937 random(c.bits);
        const std::vector<uint32_t> values = values_of(c, random);
        for (size_t at = 0; at < c.keys;) {
            const size_t n = std::min<size_t>(c.keys - at, 1 + random() % 3000);
            counts.count(values.data() + at, n);
            for (size_t i = at; i < at + n; ++i) plain.add(values[i]);
            at += n;
            if (random() % 8 == 0 || at == c.keys) expect_same(counts.snapshot(), plain);
        }
        EXPECT_EQ(counts.keys(), c.keys);
        // The deepest slot is the lowest one holding the highest count.
        uint64_t max, at_max, free;
        plain.low.figures(max, at_max, free);
        const uint32_t first = plain.low.deepest();
        EXPECT_EQ(counts.deepest_low(), first);
        EXPECT_EQ(counts.low_count(first), max);
    }
}

// The counts in parts, each handed every value and counting its own
// ranges, merge to the plain count: parts of one word and empty ones (8
// bits: four words a table), counts past 255 and past the histogram's cap in
// one part, repeats of values and XORs, the stream's first value alone, and
// values on both sides of where parts meet. Up to four parts count whole
// tables, more count ranges of every table.
TEST(Counting, PartsMergeToThePlainCount)
{
    const value_case cases[] = {
        {"uniform, past 255 a slot", 8, 120000, 0, 0, 0},
        {"few distinct values", 12, 40000, 2000, 0, 0},
        {"one slot past the cap", 10, 20000, 0, HISTOGRAM_CAP + 50, 0},
        {"27 bits, close values", 27, 30000, 0, 0, 1 << 14},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int parts : {2, 3, 4, 7}) {
            SCOPED_TRACE(parts);
            lab_memory memory(hash_counts::bytes_needed(c.bits));
            std::vector<hash_counts> counts;
            counts.reserve(static_cast<size_t>(parts));
            for (int p = 0; p < parts; ++p) counts.emplace_back(c.bits, memory.get(), p, parts);
            plain_counts plain(c.bits);
            std::mt19937 random(c.bits + parts);
            const std::vector<uint32_t> values = values_of(c, random);
            for (size_t at = 0; at < c.keys;) {
                const size_t n = std::min<size_t>(c.keys - at, 1 + random() % 2000);
                for (hash_counts& part : counts) part.count(values.data() + at, n);
                for (size_t i = at; i < at + n; ++i) plain.add(values[i]);
                at += n;
                if (random() % 8 == 0 || at == c.keys) {
                    std::vector<look> looks;
                    for (const hash_counts& part : counts) looks.push_back(part.snapshot());
                    expect_same(merged(looks), plain);
                }
            }
            // The lowest slot of the highest count lies in the first part
            // that holds that count.
            uint64_t max, at_max, free;
            plain.low.figures(max, at_max, free);
            const uint32_t first = plain.low.deepest();
            bool found = false;
            for (const hash_counts& part : counts) {
                const uint32_t j = part.deepest_low();
                if (!found && part.low_count(j) == max) {
                    EXPECT_EQ(j, first);
                    found = true;
                }
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST(Counting, NothingCountedIsAllFree)
{
    lab_memory memory(hash_counts::bytes_needed(8));
    hash_counts counts(8, memory.get());
    const look l = counts.snapshot();
    EXPECT_EQ(l.max_low, 0u);
    EXPECT_EQ(l.at_max_low, 256u);
    EXPECT_EQ(l.free_low, 256u);
    EXPECT_EQ(l.histogram_low, std::vector<uint64_t>{256});
    EXPECT_EQ(l.collisions, 0u);
}
