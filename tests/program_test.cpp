// The program as a user runs it: arguments in, bytes and a status out.
#include <gtest/gtest.h>

#include <string>

#include "program.h"

namespace {

const std::string bad_square = "Leaptrail: Incorrect board position!\n";
const std::string denied = "\nLeaptrail_z8uded_Velmora: Needed memory allocation denied!\n\n";
const std::string allocating = "Allocating HASH memory 512MB ... ";

std::string start_up(const std::string& shown_limit)
{
    return golden("banner.txt") + "KT to be hashed = " + shown_limit +
           "\nHashSizeInBits = 27\nReportAtEvery = 1,000,000\n";
}

TEST(Program, UsageForAnyOtherArgumentCount)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a8"}, {"a8", "1", "2"}, {"--help"}}) {
        const auto r = run_program(args);
        EXPECT_EQ(r.out, golden("usage.txt"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Program, BadSquareEndsWith13AndNothingElse)
{
    for (const char* square : {"a9", "a0", "i1", "8a", "a", ""}) {
        const auto r = run_program({square, "1"});
        EXPECT_EQ(r.out, bad_square) << square;
        EXPECT_EQ(r.status, 13) << square;
    }
}

TEST(Program, LimitOfOneEndsWithStatusOneAfterTheFirstTour)
{
    for (const char* square : {"a8", "A8", "a8x", "h1"}) {
        const auto r = run_program({square, "1"});
        EXPECT_EQ(r.out, start_up("0,000,000,001") + allocating + "OK\n" + allocating + "OK\n") << square;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Program, RefusedFirstTableEndsWithStatusOne)
{
    const auto r = run_program({"a8", "1000000"}, 256ul << 20);
    EXPECT_EQ(r.out, start_up("0,001,000,000") + allocating + denied);
    EXPECT_EQ(r.status, 1);
}

TEST(Program, RefusedSecondTableEndsWithStatusOne)
{
    const auto r = run_program({"a8", "1000000"}, 800ul << 20);
    EXPECT_EQ(r.out, start_up("0,001,000,000") + allocating + "OK\n" + allocating + denied);
    EXPECT_EQ(r.status, 1);
}

TEST(Program, FailedWritesEndWithStatus74)
{
    struct write_case {
        std::vector<std::string> args;
        int normal_status;
    };
    const write_case cases[] = {
        {{}, 0},           // usage
        {{"z9", "1"}, 13},  // bad square
        {{"a8", "1"}, 1},  // the limit
        {{"a8", "1000000"}, 1},  // refused memory
    };
    for (const auto where : {output_to::dev_full, output_to::closed})
        for (const auto& c : cases) {
            const auto r = run_program(c.args, c.args.size() == 2 && c.args[1] == "1000000" ? 256ul << 20 : 0, where);
            EXPECT_EQ(r.status, 74) << "instead of " << c.normal_status;
            const std::string reason = where == output_to::dev_full ? "No space left on device" : "Bad file descriptor";
            EXPECT_EQ(r.err, "Leaptrail: write error: " + reason + "\n");
        }
}

}  // namespace
