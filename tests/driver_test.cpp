#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "argument_cases.h"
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

// Each argument sits in a heap block of exactly its bytes and NUL, as the
// system lays them out, so that a sanitized build sees any read past its end.
outcome run_with(std::vector<std::string> args)
{
    args.insert(args.begin(), "Leaptrail");
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> argv;
    for (const auto& a : args) {
        blocks.emplace_back(new char[a.size() + 1]);
        std::memcpy(blocks.back().get(), a.c_str(), a.size() + 1);
        argv.push_back(blocks.back().get());
    }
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

TEST(Driver, FollowsTheTableOfSquares)
{
    for (const auto& c : square_cases) {
        const auto r = run_with({c.arg, "1"});
        if (c.square == 0) {
            EXPECT_EQ(r.out, "Leaptrail: Incorrect board position!\n") << c.arg;
            EXPECT_EQ(r.status, 13) << c.arg;
            EXPECT_EQ(census_starts, 0) << c.arg;
        } else {
            EXPECT_EQ(played_square, c.square) << c.arg;
            EXPECT_EQ(census_starts, 1) << c.arg;
        }
    }
}

TEST(Driver, FollowsTheTableOfLimits)
{
    for (const auto& c : limit_cases) {
        const auto r = run_with({"a8", c.arg});
        EXPECT_NE(r.out.find(std::string("\nKT to be hashed = ") + c.shown + "\n"), std::string::npos) << c.arg;
        EXPECT_EQ(limit, c.limit) << c.arg;
    }
}

// Longer than the system lets a program be started with, as a caller of run
// may still hand over.
TEST(Driver, ArgumentsOf200000CharactersAreReadLikeShortOnes)
{
    constexpr size_t length = 200000;
    const std::string junk(length - 2, '\xff');
    struct long_case {
        std::string square;
        std::string limit;
        int status;
        int played;         // square the search started on, 0 for none
        const char* shown;  // the limit line's field, or nullptr
    };
    const long_case cases[] = {
        {"a8" + junk, "5", 0, 1, "0,000,000,005"},
        {"H1" + std::string(length - 2, '8'), "5", 0, 64, "0,000,000,005"},
        {std::string(length, 'z'), "5", 13, 0, nullptr},
        {"a9" + junk, std::string(length, '9'), 13, 0, nullptr},
        {"a8", std::string(length, '9'), 0, 1, "6,854,775,807"},
        {"a8", "-" + std::string(length - 1, '9'), 0, 1, "6,854,775,808"},
        {"a8", std::string(length - 1, '0') + "7", 0, 1, "0,000,000,007"},
        {"a8", std::string(length - 2, ' ') + "+3", 0, 1, "0,000,000,003"},
        {"a8", "12" + junk, 0, 1, "0,000,000,012"},
        {"a8", std::string(length, '\x80'), 0, 1, "0,000,000,000"},
    };
    for (const auto& c : cases) {
        const auto r = run_with({c.square, c.limit});
        EXPECT_EQ(r.status, c.status) << c.square.substr(0, 4) << ' ' << c.limit.substr(0, 4);
        EXPECT_EQ(played_square, c.played) << c.square.substr(0, 4);
        if (c.shown)
            EXPECT_NE(r.out.find(std::string("\nKT to be hashed = ") + c.shown + "\n"), std::string::npos)
                << c.limit.substr(0, 4);
        else EXPECT_EQ(r.out, "Leaptrail: Incorrect board position!\n");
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
