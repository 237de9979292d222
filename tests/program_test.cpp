// The program as a user runs it: arguments in, bytes and a status out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "argument_cases.h"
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

// The system refuses to start a program with an argument of 32 pages or more
// (E2BIG), so this is the longest argument a user can give; the driver's own
// tests take longer ones in-process.
const size_t longest = 32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) - 1;

// An argument of longest bytes: head, then filler.
std::string long_arg(const std::string& head, char filler) { return head + std::string(longest - head.size(), filler); }

// An argument of longest bytes, all of them 0x80 and above.
std::string long_high_bytes()
{
    std::string s;
    for (size_t i = 0; i < longest; ++i) s += static_cast<char>(0x80 + i % 0x80);
    return s;
}

// Address-space limits that leave room for the program and none, or just one,
// of its two tables of 512 MiB.
constexpr unsigned long MiB = 1ul << 20;
unsigned long refusing_table(int table)
{
    static const unsigned long before = address_space_before_tables();
    return before + (table == 1 ? 256 * MiB : 514 * MiB + 256 * MiB);
}

#define SKIP_UNDER_SANITIZERS(why) \
    if (sanitized_build()) GTEST_SKIP() << why

constexpr const char* rlimit_skip =
    "AddressSanitizer reserves terabytes of shadow memory, so no address-space limit can refuse a table alone";

TEST(Program, UsageForAnyOtherArgumentCount)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"a8"}, {"a8", "1", "2"}, {"--help"}, {"-h"}, {""}, {"a8", "1", "2", "3"}, {long_arg("a8", '1')},
    };
    for (const auto& args : cases) {
        const auto r = run_program(args);
        EXPECT_EQ(r.out, golden("usage.txt")) << args.size() << " arguments";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The table of squares, each with a limit of 1: the run ends after the
// first tour, or at once for a bad square.
TEST(Program, FollowsTheTableOfSquares)
{
    const std::string good = start_up("0,000,000,001") + allocating + "OK\n" + allocating + "OK\n";
    for (const auto& c : square_cases) {
        const auto r = run_program({c.arg, "1"});
        EXPECT_EQ(r.out, c.square ? good : bad_square) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, c.square ? 1 : 13) << c.arg;
    }
}

// The table of limits, each from a8, in runs whose first table is refused,
// so that each ends right after the line that shows the limit.
TEST(Program, FollowsTheTableOfLimits)
{
    SKIP_UNDER_SANITIZERS(rlimit_skip);
    for (const auto& c : limit_cases) {
        const auto r = run_program({"a8", c.arg}, refusing_table(1));
        EXPECT_EQ(r.out, start_up(c.shown) + allocating + denied) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, 1) << c.arg;
    }
}

// Squares no table row holds: long and multi-byte ones.
TEST(Program, BadSquareEndsWith13AndNothingElse)
{
    const std::vector<std::string> squares = {
        "\xc3\xa4\x38",              // a-umlaut, then a rank
        "\xef\xbd\x81\xef\xbc\x98",  // fullwidth a8
        "a\xcc\x88\x38",             // a, combining diaeresis, then a rank
        "\xff",
        "\x80\x31",
        long_arg("z", 'z'),
        long_arg("i8", '8'),
        long_high_bytes(),
    };
    for (const auto& square : squares) {
        const auto r = run_program({square, "1"});
        EXPECT_EQ(r.out, bad_square) << square.substr(0, 20);
        EXPECT_EQ(r.err, "") << square.substr(0, 20);
        EXPECT_EQ(r.status, 13) << square.substr(0, 20);
    }
}

TEST(Program, LimitOfOneEndsWithStatusOneAfterTheFirstTour)
{
    const std::vector<std::vector<std::string>> cases = {
        {"a8", "1"},
        {"A8", "1"},
        {"a8x", "1"},
        {"h1", "1"},
        {"a8\xff\xfe", "1"},
        {long_arg("a8", 'x'), "1"},
        {long_arg("E4", '\x80'), "1"},
        {"a8", "+1"},
        {"a8", " \t1"},
        {"a8", "1\xc3\xa4"},
        {"a8", long_arg("", '0').substr(1) + "1"},
        {"a8", long_arg("1", '\xff')},
    };
    for (const auto& args : cases) {
        const auto r = run_program(args);
        EXPECT_EQ(r.out, start_up("0,000,000,001") + allocating + "OK\n" + allocating + "OK\n")
            << args[0].substr(0, 20) << ' ' << args[1].substr(0, 20);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Program, RefusedTableEndsWithStatusOneAfterTheDenial)
{
    SKIP_UNDER_SANITIZERS(rlimit_skip);
    struct refusal {
        std::string limit;
        std::string shown;
        int table;  // the table refused
    };
    const refusal cases[] = {
        {"1000000", "0,001,000,000", 1},
        {"1000000", "0,001,000,000", 2},
        {long_arg("", '9'), "6,854,775,807", 1},
        {long_arg("-", '9'), "6,854,775,808", 2},
        {"\xc2\xa0\x35", "0,000,000,000", 1},  // no-break space is no white space: no digits, no limit
        {"\xff", "0,000,000,000", 2},
    };
    for (const auto& c : cases) {
        const auto r = run_program({"a8", c.limit}, refusing_table(c.table));
        const std::string first = c.table == 1 ? denied : "OK\n" + allocating + denied;
        EXPECT_EQ(r.out, start_up(c.shown) + allocating + first) << c.shown << ", table " << c.table;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Program, FailedWritesEndWithStatus74)
{
    struct write_case {
        std::vector<std::string> args;
        int normal_status;
        bool refused;  // run with the first table refused
    };
    const write_case cases[] = {
        {{}, 0, false},                // usage
        {{"z9", "1"}, 13, false},      // bad square
        {{"a8", "1"}, 1, false},       // the limit
        {{"a8", "1000000"}, 1, true},  // refused memory
    };
    for (const auto where : {output_to::dev_full, output_to::closed})
        for (const auto& c : cases) {
            if (c.refused && sanitized_build()) continue;  // see rlimit_skip
            const auto r = run_program(c.args, c.refused ? refusing_table(1) : 0, where);
            EXPECT_EQ(r.status, 74) << "instead of " << c.normal_status;
            const std::string reason = where == output_to::dev_full ? "No space left on device" : "Bad file descriptor";
            EXPECT_EQ(r.err, "Leaptrail: write error: " + reason + "\n");
        }
}

// --- Standard output into a pipe ----------------------------------------------

const std::string first_million = "KT_DumpCounter = 0,001,000,000;";
const std::string second_million = "KT_DumpCounter = 0,002,000,000;";

// Reads the lines of a run up to and including the first million's two report
// lines, as `head -n 9` does.
void read_first_report(piped_run& run, piped_run::clock::time_point deadline)
{
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 9 && run.read_line(line, deadline)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u) << "the first report did not come through the pipe in time";
    EXPECT_EQ(lines[7].rfind("FNV1A_Velmora: " + first_million, 0), 0u) << lines[7];
    EXPECT_EQ(lines[8].rfind("CRC32        : " + first_million, 0), 0u) << lines[8];
}

TEST(Program, ReportsComeThroughAPipeAsTheyArePrinted)
{
    const auto deadline = piped_run::clock::now() + std::chrono::seconds(120);
    piped_run run({"a8", "2000000"}, false);
    read_first_report(run, deadline);
    // Held in a buffer, the first report would come only with later output
    // or at the end of the run.
    EXPECT_TRUE(run.running()) << "the first report came only when the run ended";
    EXPECT_EQ(run.received().find(second_million), std::string::npos) << "the first report waited for the second";

    ASSERT_TRUE(run.read_to_end(deadline));
    EXPECT_EQ(run.received(), golden("a8_2000000.txt"));
    EXPECT_EQ(run.wait_until(deadline), 1);
    EXPECT_EQ(run.err(), "");
}

TEST(Program, ReaderThatStopsEarlyEndsTheRunBySigpipe)
{
    const auto deadline = piped_run::clock::now() + std::chrono::seconds(120);
    // Without a limit the run would go on for years.
    piped_run run({"a8", "0"}, false);
    read_first_report(run, deadline);
    ASSERT_TRUE(run.running());
    run.close_reader();
    EXPECT_EQ(run.wait_until(deadline), killed_by(SIGPIPE));
    EXPECT_EQ(run.err(), "");
}

TEST(Program, ReaderThatStopsEarlyWithSigpipeIgnoredEndsTheRunWith74)
{
    const auto deadline = piped_run::clock::now() + std::chrono::seconds(120);
    piped_run run({"a8", "0"}, true);
    read_first_report(run, deadline);
    ASSERT_TRUE(run.running());
    run.close_reader();
    EXPECT_EQ(run.wait_until(deadline), 74);
    EXPECT_EQ(run.err(), "Leaptrail: write error: Broken pipe\n");
}

}  // namespace
