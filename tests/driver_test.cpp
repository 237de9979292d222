#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"
#include "recording_census.h"
#include "search.h"
#include "stub_search.h"

namespace {

const char usage[] =
    "Leaptrail.exe, revision 8vere, Velmora.\n"
    "Example: D:\\>Leaptrail a8 100000000\n"
    "Note: In above example it lists first 100 million Leaptrails starting from A8.\n";

const char banner[] =
    "Leaptrail_z8uded_Velmora, subrevision A\n"
    "Purpose: to compare FNV1A_Velmora and CRC32 by giving the highest number of collisions i.e. the deepest "
    "nest/layer, the-lesser-the-better.\n";

struct outcome {
    std::string out;
    int status;
};

outcome run_with(std::vector<std::string> args)
{
    args.insert(args.begin(), "Leaptrail");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    reset_recording();
    played_square = 0;
    testing::internal::CaptureStdout();
    int status = -1;
    try {
        status = run(static_cast<int>(args.size()), argv.data());
    } catch (const run_ended& e) {
        status = e.status;
    }
    return {testing::internal::GetCapturedStdout(), status};
}

TEST(Driver, WrongArgumentCountPrintsUsageAndEndsWithZero)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a8"}, {"a8", "1", "2"}, {"--help"}, {"-h"}}) {
        const auto r = run_with(args);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(census_starts, 0);
        EXPECT_EQ(played_square, 0);
    }
}

TEST(Driver, BadSquarePrintsOneLineAndEndsWith13)
{
    for (const char* square : {"a9", "a0", "i1", "8a", "a", "", "A", "@1", "[1", "`1", "{1", "I8", "a:", "\xe4" "1", "\xc3\xa4" "1"}) {
        const auto r = run_with({square, "1000000"});
        EXPECT_EQ(r.out, "Leaptrail: Incorrect board position!\n") << square;
        EXPECT_EQ(r.status, 13) << square;
        EXPECT_EQ(census_starts, 0) << square;
    }
}

TEST(Driver, SquareNamesGiveSquareNumbers)
{
    struct square_case {
        const char* arg;
        int square;
    };
    for (auto c : {square_case{"a8", 1}, {"A8", 1}, {"a8x", 1}, {"A8 anything", 1}, {"h8", 8}, {"a7", 9}, {"a1", 57},
                   {"H1", 64}, {"d5", 28}, {"e4", 37}}) {
        EXPECT_EQ(parse_square(c.arg), c.square) << c.arg;
        const auto r = run_with({c.arg, "5"});
        EXPECT_EQ(played_square, c.square) << c.arg;
    }
}

TEST(Driver, LimitIsReadAsASaturatedSigned64BitNumber)
{
    struct limit_case {
        const char* arg;
        int64_t limit;
        const char* shown;
    };
    const limit_case cases[] = {
        {"100000000", 100000000, "0,100,000,000"},
        {"1000000", 1000000, "0,001,000,000"},
        {"abc", 0, "0,000,000,000"},
        {"", 0, "0,000,000,000"},
        {"-1", -1, "3,709,551,615"},
        {"12345678901234", 12345678901234, "5,678,901,234"},
        {"99999999999999999999", INT64_MAX, "6,854,775,807"},
        {"-99999999999999999999", INT64_MIN, "6,854,775,808"},
        {"  \t+42xyz", 42, "0,000,000,042"},
        {"+-5", 0, "0,000,000,000"},
        {"007", 7, "0,000,000,007"},
        {"1e6", 1, "0,000,000,001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_limit(c.arg), c.limit) << c.arg;
        const auto r = run_with({"a8", c.arg});
        EXPECT_NE(r.out.find(std::string("\nKT to be hashed = ") + c.shown + "\n"), std::string::npos) << c.arg;
        EXPECT_EQ(limit, c.limit) << c.arg;
    }
}

TEST(Driver, PrintsTheStartUpLinesThenTheTotalsWhenTheSearchRunsOut)
{
    stub_jumps = 1234567890123;
    stub_tours = 9876543210;
    const auto r = run_with({"a8", "1000000"});
    EXPECT_EQ(r.out, std::string(banner) +
                         "KT to be hashed = 0,001,000,000\n"
                         "HashSizeInBits = 27\n"
                         "ReportAtEvery = 1,000,000\n"
                         "\n"
                         "Total recursions(jumps i.e. knight's moves): 1234567890123\n"
                         "Total solutions(tours): 9876543210\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(census_starts, 1);
    EXPECT_EQ(played_square, 1);
}

}  // namespace
