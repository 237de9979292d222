// The driver in-process: the runs that end before the census takes its
// tables (usage, bad square) and the lines of a run. Whole runs are the
// program tests' (program_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "argument_cases.h"
#include "driver.h"

namespace {

const char usage[] =
    "Leaptrail.exe, revision 8vere, Velmora.\n"
    "Example: D:\\>Leaptrail a8 100000000\n"
    "Note: In above example it lists first 100 million Leaptrails starting from A8.\n";

const char banner[] =
    "Leaptrail_z8uded_Velmora, subrevision A\n"
    "Purpose: to compare FNV1A_Velmora and CRC32 by giving the highest number of collisions i.e. the deepest "
    "nest/layer, the-lesser-the-better.\n";

const char bad_square[] = "Leaptrail: Incorrect board position!\n";

// One argument as the system lays it out: a heap block of exactly its bytes
// and NUL, so that a sanitized build sees any read past its end.
struct exact_arg {
    explicit exact_arg(const std::string& text) : bytes(new char[text.size() + 1])
    {
        std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
    }
    std::unique_ptr<char[]> bytes;
};

struct outcome {
    std::string out;
    int status;
};

outcome run_with(std::vector<std::string> args)
{
    args.insert(args.begin(), "Leaptrail");
    std::vector<exact_arg> blocks;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(blocks.emplace_back(a).bytes.get());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = run(static_cast<int>(args.size()), argv.data());
    return {testing::internal::GetCapturedStdout(), status};
}

template <class Print>
std::string printed(Print print)
{
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// The output is the usage text alone: the census, which prints a line for
// each table, never starts.
TEST(Driver, WrongArgumentCountPrintsUsageAndReturnsZero)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"a8"}, {"a8", "1", "2"}, {"--help"}, {"-h"}, {""}, {"a8", "1", "2", "3"}}) {
        const auto r = run_with(args);
        EXPECT_EQ(r.out, usage) << args.size() << " arguments";
        EXPECT_EQ(r.status, 0) << args.size() << " arguments";
    }
    EXPECT_EQ(printed(print_usage), usage);
}

// A bad square ends the run with its line alone, before the limit is read.
TEST(Driver, BadSquaresOfTheTableReturn13)
{
    int bad = 0;
    for (const auto& c : square_cases) {
        if (c.square != 0) continue;
        ++bad;
        for (const char* limit : {"1", "abc", "-1"}) {
            const auto r = run_with({c.arg, limit});
            EXPECT_EQ(r.out, bad_square) << c.arg;
            EXPECT_EQ(r.status, 13) << c.arg;
        }
    }
    EXPECT_GT(bad, 10);
}

TEST(Driver, SettingsShowTheLimitsOfTheTable)
{
    for (const auto& c : limit_cases) {
        const exact_arg arg(c.arg);
        const std::string out = printed([&] { print_settings(parse_limit(arg.bytes.get())); });
        EXPECT_EQ(out, std::string(banner) + "KT to be hashed = " + c.shown +
                           "\n"
                           "HashSizeInBits = 27\n"
                           "ReportAtEvery = 1,000,000\n")
            << c.arg;
    }
}

// Longer than the system lets a program be started with, as a caller of run
// may still hand over. A good square would start the census: those are read
// by the square reader here, and their limits shown by the settings.
TEST(Driver, ArgumentsOf200000CharactersAreReadLikeShortOnes)
{
    constexpr size_t length = 200000;
    const std::string junk(length - 2, '\xff');
    struct long_case {
        std::string square;
        std::string limit;
        int read;           // the square read, 0 for none
        const char* shown;  // the limit line's field, when the square is good
    };
    const long_case cases[] = {
        {"a8" + junk, "5", 1, "0,000,000,005"},
        {"H1" + std::string(length - 2, '8'), "5", 64, "0,000,000,005"},
        {std::string(length, 'z'), "5", 0, nullptr},
        {"a9" + junk, std::string(length, '9'), 0, nullptr},
        {"i8" + std::string(length - 2, '8'), "-" + std::string(length - 1, '9'), 0, nullptr},
        {"a8", std::string(length, '9'), 1, "6,854,775,807"},
        {"a8", "-" + std::string(length - 1, '9'), 1, "6,854,775,808"},
        {"a8", std::string(length - 1, '0') + "7", 1, "0,000,000,007"},
        {"a8", std::string(length - 2, ' ') + "+3", 1, "0,000,000,003"},
        {"a8", "12" + junk, 1, "0,000,000,012"},
        {"a8", std::string(length, '\x80'), 1, "0,000,000,000"},
    };
    for (const auto& c : cases) {
        const std::string where = c.square.substr(0, 4) + ' ' + c.limit.substr(0, 4);
        const exact_arg square(c.square), limit(c.limit);
        EXPECT_EQ(parse_square(square.bytes.get()), c.read) << where;
        if (c.read == 0) {
            const auto r = run_with({c.square, c.limit});
            EXPECT_EQ(r.out, bad_square) << where;
            EXPECT_EQ(r.status, 13) << where;
        } else {
            const std::string out = printed([&] { print_settings(parse_limit(limit.bytes.get())); });
            EXPECT_NE(out.find(std::string("\nKT to be hashed = ") + c.shown + "\n"), std::string::npos) << where;
        }
    }
}

TEST(Driver, TotalsFollowABlankLine)
{
    struct totals_case {
        uint64_t jumps, tours;
        const char* text;
    };
    const totals_case cases[] = {
        {1234567890123, 9876543210,
         "\nTotal recursions(jumps i.e. knight's moves): 1234567890123\nTotal solutions(tours): 9876543210\n"},
        {1, 0, "\nTotal recursions(jumps i.e. knight's moves): 1\nTotal solutions(tours): 0\n"},
        // No digit groups, and the full width of a signed 64-bit count.
        {INT64_MAX, 1000000,
         "\nTotal recursions(jumps i.e. knight's moves): 9223372036854775807\nTotal solutions(tours): 1000000\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed([&] { print_totals(c.jumps, c.tours); }), c.text) << c.jumps;
}

}  // namespace
