/*
 * Checks the census's two tables of slot counters, one per hash, against independent answers. A
 * test puts squares in the shared array path and passes it to census_tour, which writes the tour's
 * text and counts it in a slot of each table. The tests then compare the tables and the running
 * figures with literal values, with plain hashing of the same text, or with a fresh scan of the
 * slots. Slots are read only after census_sync or a report. The tables, figures and tour counter
 * are globals, so the fixture resets them before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "hash.h"

#include "census.h"
#include "first_tour.h"
#include "squares.h"

namespace {

// An already aligned block still moves on, by the full 64 bytes: offset 0 gives 64, offset 1 gives
// 63 and offset 63 gives 1. The 130 offsets cover two whole periods. The addresses are made up,
// and the test only does arithmetic on them.
TEST(TableStart, IsTheNext64ByteBoundaryOneTo64BytesIn)
{
    for (uintptr_t base : {uintptr_t{0x10000}, uintptr_t{0x7f0000001000}})
        for (uintptr_t offset = 0; offset < 130; ++offset) {
            const uintptr_t block = base + offset;
            const auto table = reinterpret_cast<uintptr_t>(table_start(reinterpret_cast<void*>(block)));
            EXPECT_EQ(table % 64, 0u) << block;
            EXPECT_GE(table - block, 1u) << block;
            EXPECT_LE(table - block, 64u) << block;
            // With a start up to 64 bytes in, this holds only while the block is at least 64 bytes
            // larger than the table.
            EXPECT_LE(table + TABLE_BYTES, block + BLOCK_BYTES) << "the table ends inside its block";
        }
}

// The tour handed to the census.
int path[SQUARES];

void lay_first_tour()
{
    const auto squares = squares_of(first_tour_a8);
    std::copy(squares.begin(), squares.end(), path);
}

// The figures a report prints, found by two passes over both tables.
struct scanned {
    slot_stats fnv, crc;
};

// The arguments are the lowest peaks the scan may return. A peak that has since left the table can
// thus be carried in, and its at_max then comes out as 0. With 0, 0 the peaks are purely what the
// tables hold.
scanned scan(uint32_t fnv_max, uint32_t crc_max)
{
    scanned s{{0, fnv_max, 0}, {0, crc_max, 0}};
    for (uint32_t j = 0; j < SLOT_COUNT; ++j) {
        if (fnv_slots[j] == 0) ++s.fnv.free;
        else if (fnv_slots[j] > s.fnv.max) s.fnv.max = fnv_slots[j];
        if (crc_slots[j] == 0) ++s.crc.free;
        else if (crc_slots[j] > s.crc.max) s.crc.max = crc_slots[j];
    }
    // Needs its own pass, because the peak is final only once the last slot has been seen.
    for (uint32_t j = 0; j < SLOT_COUNT; ++j) {
        s.fnv.at_max += fnv_slots[j] == s.fnv.max;
        s.crc.at_max += crc_slots[j] == s.crc.max;
    }
    return s;
}

void expect_same(const slot_stats& kept, const slot_stats& scanned, const char* which)
{
    EXPECT_EQ(kept.free, scanned.free) << which;
    EXPECT_EQ(kept.max, scanned.max) << which;
    EXPECT_EQ(kept.at_max, scanned.at_max) << which;
}

// Builds 128 characters, a file letter and a rank digit for each of the 64 squares, without using
// the census's own text.
std::string text_of(const int* path)
{
    std::string s;
    for (int i = 0; i < 64; ++i) {
        s += file_letter(path[i]);
        s += rank_digit(path[i]);
    }
    return s;
}

// The tables are 1 GiB together: one start-up serves every test here.
class Census : public ::testing::Test {
protected:
    static std::string start_output;
    static void SetUpTestSuite()
    {
        testing::internal::CaptureStdout();
        census_start();
        start_output = testing::internal::GetCapturedStdout();
    }
    void SetUp() override
    {
        // Comes before the clearing, so that counts from an earlier test's tours cannot land in
        // the zeroed tables.
        census_sync();
        std::memset(fnv_slots, 0, TABLE_BYTES);
        std::memset(crc_slots, 0, TABLE_BYTES);
        // The figures must go back together with the tables, or they would describe slots that are
        // now cleared.
        fnv_stats = crc_stats = slot_stats{};
        KT_DumpCounter = 0;
    }
};
std::string Census::start_output;

TEST_F(Census, StartPrintsOneLinePerTableAndHandsThemOverZeroed)
{
    EXPECT_EQ(start_output, "Allocating HASH memory 512MB ... OK\nAllocating HASH memory 512MB ... OK\n");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fnv_slots) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(crc_slots) % 64, 0u);
}

TEST_F(Census, FirstTourIsWrittenAndCountedInOneSlotOfEachTable)
{
    lay_first_tour();
    census_tour(path);
    census_sync();
    EXPECT_STREQ(tour_text, first_tour_a8);
    EXPECT_EQ(KT_DumpCounter, 1u);
    EXPECT_EQ(fnv_slots[58225592], 1u);  // 0x9B7873B8 & 0x7FFFFFF
    EXPECT_EQ(crc_slots[482183], 1u);    // 0x80075B87 & 0x7FFFFFF
    const auto s = scan(0, 0);
    EXPECT_EQ(s.fnv.free, SLOT_COUNT - 1);
    EXPECT_EQ(s.crc.free, SLOT_COUNT - 1);
    expect_same(fnv_stats, s.fnv, "fnv");
    expect_same(crc_stats, s.crc, "crc");
}

TEST_F(Census, ReportRunsOnEveryMillionthTour)
{
    lay_first_tour();
    // The first tour makes the counter 999,999 and prints nothing; the second makes it 1,000,000
    // and reports. Both are the same tour, so the report, which includes the second, shows one
    // slot holding 2.
    KT_DumpCounter = 999998;
    testing::internal::CaptureStdout();
    census_tour(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    census_tour(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FNV1A_Velmora: KT_DumpCounter = 0,001,000,000; 000,000,001 x MAXcollisionsAtSomeSlots = 000,002; "
              "HASHfreeSLOTS = 0,134,217,727\n"
              "CRC32        : KT_DumpCounter = 0,001,000,000; 000,000,001 x MAXcollisionsAtSomeSlots = 000,002; "
              "HASHfreeSLOTS = 0,134,217,727\n");
}

// Paths that share prefixes of every length with the path before them, as
// consecutive tours do; the census does not need them to be tours.
class path_stream {
public:
    explicit path_stream(unsigned seed) : rng_(seed)
    {
        for (int i = 0; i < 64; ++i) path_[i] = i + 1;
        std::shuffle(path_, path_ + 64, rng_);
    }
    // Keeps the first 0 to 63 squares and shuffles the rest. Keeping 63 leaves a single square to
    // shuffle, so the same path comes again and repeated hits occur. The pointer is to the
    // stream's own buffer, which the next call overwrites, so callers copy it.
    const int* next()
    {
        const int from = static_cast<int>(rng_() % 64);
        std::shuffle(path_ + from, path_ + 64, rng_);
        return path_;
    }

private:
    std::mt19937 rng_;
    int path_[64];
};

TEST_F(Census, KeptHashesAndFiguresEqualPlainHashingAndAScan)
{
    path_stream paths(7);
    std::unordered_map<uint32_t, uint32_t> fnv_expected, crc_expected;
    // Stays below a million tours from a counter of 0, so no report interrupts the run.
    for (int n = 0; n < 200000; ++n) {
        std::memcpy(path, paths.next(), sizeof path);
        census_tour(path);
        const std::string text = text_of(path);
        ASSERT_STREQ(tour_text, text.c_str());
        // Texts that share a slot add up here just as they do in the table.
        ++fnv_expected[FNV1A_Velmora(text.data(), 128) & SLOT_MASK];
        ++crc_expected[crc32_slice4(text.data(), 128) & SLOT_MASK];
    }
    census_sync();
    for (auto [slot, hits] : fnv_expected) ASSERT_EQ(fnv_slots[slot], hits) << slot;
    for (auto [slot, hits] : crc_expected) ASSERT_EQ(crc_slots[slot], hits) << slot;
    const auto s = scan(0, 0);
    // The loops above look only at expected slots; the free count shows that no other slot of this
    // table was touched.
    EXPECT_EQ(s.fnv.free, SLOT_COUNT - fnv_expected.size());
    expect_same(fnv_stats, s.fnv, "fnv");
    expect_same(crc_stats, s.crc, "crc");
}

TEST_F(Census, ReportShowsTheDeepestSlotsAndTheFreeOnes)
{
    // Three tours three times and one once: two slots of 3 in each table
    // (unless two of the texts share a slot, which the test rules out).
    path_stream paths(11);
    int three[3][64];
    for (auto& p : three) std::memcpy(p, paths.next(), sizeof p);
    // Rounds 0 and 1 count the first two paths and round 2 all three, giving slots of 3, 3 and 1.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < (round == 2 ? 3 : 2); ++i) {
            std::memcpy(path, three[i], sizeof path);
            census_tour(path);
        }
    std::set<uint32_t> fnv_used, crc_used;
    for (auto& p : three) {
        const std::string text = text_of(p);
        fnv_used.insert(FNV1A_Velmora(text.data(), 128) & SLOT_MASK);
        crc_used.insert(crc32_slice4(text.data(), 128) & SLOT_MASK);
    }
    ASSERT_EQ(fnv_used.size(), 3u);
    ASSERT_EQ(crc_used.size(), 3u);
    // Set after the tours, so it affects only the printed field; the slot figures still come from
    // the seven tours.
    KT_DumpCounter = 12345678901;  // wider than its field: the leading 1 is cut
    testing::internal::CaptureStdout();
    census_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FNV1A_Velmora: KT_DumpCounter = 2,345,678,901; 000,000,002 x MAXcollisionsAtSomeSlots = 000,003; "
              "HASHfreeSLOTS = 0,134,217,725\n"
              "CRC32        : KT_DumpCounter = 2,345,678,901; 000,000,002 x MAXcollisionsAtSomeSlots = 000,003; "
              "HASHfreeSLOTS = 0,134,217,725\n");
    const auto s = scan(0, 0);
    expect_same(fnv_stats, s.fnv, "fnv");
    expect_same(crc_stats, s.crc, "crc");

    // One more of the first: a single deepest slot now.
    std::memcpy(path, three[0], sizeof path);
    census_tour(path);
    census_sync();
    EXPECT_EQ(fnv_stats.max, 4u);
    EXPECT_EQ(fnv_stats.at_max, 1u);
    // Starts from the previous peak of 3, which the slot now holding 4 raises.
    expect_same(fnv_stats, scan(3, 3).fnv, "fnv");
}

TEST_F(Census, ACounterThatWrapsRoundIsFreeAgainAndTheHighestCountIsKept)
{
    // The first tour's slots hold the largest count there is; the figures
    // are what a scan would have found at the last report.
    fnv_slots[58225592] = crc_slots[482183] = UINT32_MAX;
    fnv_stats = crc_stats = {SLOT_COUNT - 1, UINT32_MAX, 1};
    lay_first_tour();
    census_tour(path);
    census_sync();
    EXPECT_EQ(fnv_slots[58225592], 0u);
    EXPECT_EQ(crc_slots[482183], 0u);
    // Carries in the old peak, which no slot holds any more. Starting from 0 would give a peak of
    // 0 shared by all the slots instead.
    const auto s = scan(UINT32_MAX, UINT32_MAX);
    EXPECT_EQ(s.fnv.free, SLOT_COUNT);
    EXPECT_EQ(s.fnv.at_max, 0u);
    expect_same(fnv_stats, s.fnv, "fnv");
    expect_same(crc_stats, s.crc, "crc");
}

// With nothing counted the peak is 0 and every slot is at it, so the at-peak and free figures are
// both 134,217,728.
TEST_F(Census, EmptyTablesReportEverySlotFree)
{
    testing::internal::CaptureStdout();
    census_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FNV1A_Velmora: KT_DumpCounter = 0,000,000,000; 134,217,728 x MAXcollisionsAtSomeSlots = 000,000; "
              "HASHfreeSLOTS = 0,134,217,728\n"
              "CRC32        : KT_DumpCounter = 0,000,000,000; 134,217,728 x MAXcollisionsAtSomeSlots = 000,000; "
              "HASHfreeSLOTS = 0,134,217,728\n");
}

}  // namespace
