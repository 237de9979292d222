#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "census.h"
#include "search.h"

namespace {

const char first_tour[] =
    "A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4"
    "E6C5A4B6D5F6E4C3D1E3";

TEST(TableStart, IsTheNext64ByteBoundaryOneTo64BytesIn)
{
    for (uintptr_t base : {uintptr_t{0x10000}, uintptr_t{0x7f0000001000}})
        for (uintptr_t offset = 0; offset < 130; ++offset) {
            const uintptr_t block = base + offset;
            const auto table = reinterpret_cast<uintptr_t>(table_start(reinterpret_cast<void*>(block)));
            EXPECT_EQ(table % 64, 0u) << block;
            EXPECT_GE(table - block, 1u) << block;
            EXPECT_LE(table - block, 64u) << block;
            EXPECT_LE(table + TABLE_BYTES, block + BLOCK_BYTES) << "the table ends inside its block";
        }
}

void lay_first_tour()
{
    for (int i = 0; i < 64; ++i) moves[i] = (first_tour[2 * i] - 'A') + 8 * (8 - (first_tour[2 * i + 1] - '0')) + 1;
    k = 64;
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
        std::memset(fnv_slots, 0, TABLE_BYTES);
        std::memset(crc_slots, 0, TABLE_BYTES);
        fnv_stats = crc_stats = slot_stats{};
        KT_DumpCounter = 0;
    }
};
std::string Census::start_output;

TEST_F(Census, StartPrintsOneLinePerTableAndClearsThem)
{
    EXPECT_EQ(start_output, "Allocating HASH memory 512MB ... OK\nAllocating HASH memory 512MB ... OK\n");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fnv_slots) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(crc_slots) % 64, 0u);
}

TEST_F(Census, FirstTourIsWrittenAndCountedInOneSlotOfEachTable)
{
    lay_first_tour();
    census_tour();
    EXPECT_STREQ(tour_text, first_tour);
    EXPECT_EQ(KT_DumpCounter, 1u);
    EXPECT_EQ(fnv_slots[58225592], 1u);  // 0x9B7873B8 & 0x7FFFFFF
    EXPECT_EQ(crc_slots[482183], 1u);    // 0x80075B87 & 0x7FFFFFF
    uint64_t fnv_sum = 0, crc_sum = 0;
    for (uint32_t j = 0; j < SLOT_COUNT; ++j) {
        fnv_sum += fnv_slots[j];
        crc_sum += crc_slots[j];
    }
    EXPECT_EQ(fnv_sum, 1u);
    EXPECT_EQ(crc_sum, 1u);
}

TEST_F(Census, ReportRunsOnEveryMillionthTour)
{
    lay_first_tour();
    KT_DumpCounter = 999998;
    testing::internal::CaptureStdout();
    census_tour();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    census_tour();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FNV1A_Velmora: KT_DumpCounter = 0,001,000,000; 000,000,001 x MAXcollisionsAtSomeSlots = 000,002; "
              "HASHfreeSLOTS = 0,134,217,727\n"
              "CRC32        : KT_DumpCounter = 0,001,000,000; 000,000,001 x MAXcollisionsAtSomeSlots = 000,002; "
              "HASHfreeSLOTS = 0,134,217,727\n");
}

TEST_F(Census, ReportCountsFreeSlotsTheHighestCountAndItsSlots)
{
    // Counts at both ends of the tables and in between.
    for (uint32_t j : {0u, 17u, SLOT_MASK}) fnv_slots[j] = 5;
    fnv_slots[1000] = 2;
    crc_slots[SLOT_MASK] = 1;
    crc_slots[3] = 1000000;  // shown as its last 7 characters
    KT_DumpCounter = 12345678901;
    testing::internal::CaptureStdout();
    census_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FNV1A_Velmora: KT_DumpCounter = 2,345,678,901; 000,000,003 x MAXcollisionsAtSomeSlots = 000,005; "
              "HASHfreeSLOTS = 0,134,217,724\n"
              "CRC32        : KT_DumpCounter = 2,345,678,901; 000,000,001 x MAXcollisionsAtSomeSlots = 000,000; "
              "HASHfreeSLOTS = 0,134,217,726\n");
    EXPECT_EQ(fnv_stats.max, 5u);
    EXPECT_EQ(fnv_stats.at_max, 3u);
    EXPECT_EQ(fnv_stats.free, SLOT_COUNT - 4);
    EXPECT_EQ(crc_stats.max, 1000000u);

    // A second report recounts: raising one slot past the highest count.
    fnv_slots[1000] = 7;
    testing::internal::CaptureStdout();
    census_report();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fnv_stats.max, 7u);
    EXPECT_EQ(fnv_stats.at_max, 1u);
    EXPECT_EQ(fnv_stats.free, SLOT_COUNT - 4);
}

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
