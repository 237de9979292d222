// Whole runs of leaptrail-lab in a child process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalog.h"
#include "program.h"

namespace {

std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The output without the line that repeats the command, which differs
// between the runs compared.
std::string without_command(const std::string& out)
{
    std::string kept;
    for (const std::string& line : lines_of(out))
        if (line.rfind("# command:", 0) != 0 && line.rfind("command:", 0) != 0) kept += line + "\n";
    return kept;
}

std::string leaptrail_output(const std::string& args)
{
    std::string out;
    FILE* p = popen((std::string(LEAPTRAIL_EXE) + " " + args).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// A small run's hashes: Leaptrail's two, one written here and one from a
// library where the build has it.
std::string small_hashes()
{
    std::string names = "FNV1A_Velmora,CRC32,FNV-1a";
    if (find_hash("XXH3")) names += ",XXH3";
    return names;
}

}  // namespace

// The report format prints Leaptrail's own report lines for the same run.
TEST(LabProgram, ReportLinesAreLeaptrailsByteForByte)
{
    const program_run lab = run_program({"--hash", "FNV1A_Velmora,CRC32", "--format", "report", "a8", "2000000"});
    ASSERT_EQ(lab.status, 0) << lab.err;
    std::string lab_reports;
    for (const std::string& line : lines_of(lab.out))
        if (line.rfind('#', 0) != 0) lab_reports += line + "\n";
    std::string leaptrail_reports;
    for (const std::string& line : lines_of(leaptrail_output("a8 2000000")))
        if (line.find("KT_DumpCounter") != std::string::npos) leaptrail_reports += line + "\n";
    EXPECT_EQ(lines_of(leaptrail_reports).size(), 4u);
    EXPECT_EQ(lab_reports, leaptrail_reports);
}

// Every format, byte for byte, whatever the number of threads; the run ends
// inside a report period and inside a block.
TEST(LabProgram, OutputDoesNotDependOnTheThreads)
{
    for (const char* format : {"csv", "json", "report", "table"}) {
        SCOPED_TRACE(format);
        std::string first;
        for (const char* threads : {"1", "2", "3", "6"}) {
            SCOPED_TRACE(threads);
            const program_run r = run_program({"--hash", small_hashes(), "--bits", "12", "--every", "5000", "--format",
                                               format, "--threads", threads, "a8", "12001"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = format == std::string("json")
                                        ? [&] {
                                              auto j = nlohmann::json::parse(r.out);
                                              j["provenance"].erase("command");
                                              return j.dump();
                                          }()
                                        : without_command(r.out);
            if (first.empty()) first = out;
            else EXPECT_EQ(out, first);
        }
    }
}

// From several squares, whatever the threads (one; a worker per hash; the
// search split across processes; keys and values made a block per thread;
// each hash's counts in parts), the same bytes: runs that end just after a
// report boundary, and inside a report period and a subtree of the search.
TEST(LabProgram, EveryLayoutOfTheThreadsGivesTheSameBytes)
{
    for (const char* square : {"a8", "d5", "h1"}) {
        for (const char* tours : {"10001", "12345"}) {
            SCOPED_TRACE(std::string(square) + " " + tours);
            std::string first;
            for (const char* threads : {"1", "2", "3", "4", "6", "15"}) {
                SCOPED_TRACE(threads);
                const program_run r = run_program({"--hash", "FNV1A_Velmora,CRC32", "--bits", "12", "--every", "5000",
                                                   "--format", "csv", "--threads", threads, square, tours});
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string out = without_command(r.out);
                EXPECT_NE(out.find("\n" + std::string(tours) + ","), std::string::npos);
                if (first.empty()) first = out;
                else EXPECT_EQ(out, first);
            }
        }
    }
}

// The JSON document of the manual page: provenance, a report per hash at
// every boundary and at the last tour, and a verdict per hash.
TEST(LabProgram, JsonHasTheDocumentedShape)
{
    const program_run r =
        run_program({"--hash", "CRC32,FNV-1a", "--bits", "10", "--every", "4000", "--format", "json", "h1", "10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    const auto& p = j.at("provenance");
    EXPECT_EQ(p.at("square"), "H1");
    EXPECT_EQ(p.at("tours"), 10000);
    EXPECT_EQ(p.at("bits"), 10);
    EXPECT_EQ(p.at("every"), 4000);
    EXPECT_EQ(p.at("hashes").size(), 2u);
    EXPECT_NE(p.at("command").get<std::string>().find("h1 10000"), std::string::npos);
    EXPECT_FALSE(p.at("version").get<std::string>().empty());
    const auto& reports = j.at("reports");
    ASSERT_EQ(reports.size(), 6u);  // 4000, 8000 and 10000, for each hash
    const uint64_t at[] = {4000, 4000, 8000, 8000, 10000, 10000};
    for (size_t i = 0; i < reports.size(); ++i) {
        const auto& x = reports[i];
        EXPECT_EQ(x.at("tours"), at[i]);
        EXPECT_EQ(x.at("hash"), i % 2 == 0 ? "CRC32" : "FNV-1a");
        EXPECT_EQ(x.at("bits"), 10);
        for (const char* key :
             {"max", "at_max", "free", "max_high", "at_max_high", "free_high", "collisions", "neighbours", "figures"})
            EXPECT_TRUE(x.contains(key)) << key;
        EXPECT_LE(x.at("free").get<uint64_t>(), 1024u);
    }
    ASSERT_EQ(j.at("verdicts").size(), 2u);
    for (const auto& v : j.at("verdicts")) EXPECT_TRUE(v.contains("distinguishable"));
    EXPECT_EQ(j.at("end").at("tours"), 10000);
}

TEST(LabProgram, CsvHasTheColumnsItsReadersNeed)
{
    const program_run r = run_program(
        {"--hash", "FNV1A_Velmora,CRC32", "--bits", "10", "--every", "3000", "--format", "csv", "a8", "9000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> data;
    for (const std::string& line : lines_of(r.out))
        if (line.rfind('#', 0) != 0) data.push_back(line);
    ASSERT_EQ(data.size(), 1u + 2 * 3);
    EXPECT_EQ(data[0].rfind("tours,hash,bits,max,at_max,free,", 0), 0u) << data[0];
    EXPECT_EQ(data[1].rfind("3000,FNV1A_Velmora,10,", 0), 0u) << data[1];
    EXPECT_EQ(data[6].rfind("9000,CRC32,10,", 0), 0u) << data[6];
    EXPECT_NE(r.out.find("# hash CRC32: "), std::string::npos);
}

// One line on standard error, nothing on standard output.
TEST(LabProgram, BadInputIsOneLineAndItsStatus)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--hash", "NoSuchHash", "a8", "1000"}, 2, "known: FNV1A_Velmora, CRC32"},
        {{"--bits", "7", "a8", "1000"}, 2, "--bits"},
        {{"--bits", "31", "a8", "1000"}, 2, "--bits"},
        {{"--every", "0", "a8", "1000"}, 2, "--every"},
        {{"--every", "x", "a8", "1000"}, 2, "--every"},
        {{"a8", "0"}, 2, "TOURS"},
        {{"a8", "abc"}, 2, "TOURS"},
        {{"a8", "1,00"}, 2, "TOURS"},
        {{"a8"}, 2, "SQUARE TOURS"},
        {{"a9", "1000"}, 13, "Incorrect board position!"},
        {{"i1", "1000"}, 13, "Incorrect board position!"},
        {{"--format", "xml", "a8", "1000"}, 2, "--format"},
        {{"--key", "bytes", "a8", "1000"}, 2, "--key"},
        {{"--threads", "0", "a8", "1000"}, 2, "--threads"},
        {{"--level", "1.5", "a8", "1000"}, 2, "--level"},
        {{"--plugin", "/nonexistent/x.so", "a8", "1000"}, 2, "/nonexistent/x.so"},
        {{"--plugin", std::string(TEST_PLUGIN) + ":no_such_symbol", "a8", "1000"}, 2, "no_such_symbol"},
        {{"--no-such-option", "a8", "1000"}, 2, "no-such-option"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const program_run r = run_program(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(LabProgram, TheCatalogSaysWhereEachHashComesFrom)
{
    const program_run r = run_program({"--list"});
    ASSERT_EQ(r.status, 0);
    const auto lines = lines_of(r.out);
    EXPECT_EQ(lines.size(), catalog().size());
    for (const std::string& line : lines) EXPECT_NE(line.find("test vector passes"), std::string::npos) << line;
    EXPECT_NE(r.out.find("FNV1A_Velmora"), std::string::npos);
}

// The memory is said before it is taken; what the system refuses ends the
// run with one more line naming the amount.
TEST(LabProgram, RefusedMemoryEndsTheRunWithStatus1)
{
    if (sanitized_build()) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit that refuses";
    // 30 bits: 3 GiB for one hash, beyond a 2 GiB address space.
    const program_run r = run_program({"--hash", "CRC32", "--bits", "30", "a8", "1000"}, 2ul << 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_NE(lines[0].find("3,072 MiB"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("refused the 3,072 MiB"), std::string::npos) << lines[1];
}

TEST(LabProgram, AWriteErrorEndsTheRunWithStatus74)
{
    const program_run r = run_program({"--hash", "CRC32", "--bits", "10", "a8", "1000"}, 0, output_to::dev_full);
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
}

// Away from a terminal, standard error holds the memory line alone: no
// progress line.
TEST(LabProgram, NoProgressLineAwayFromATerminal)
{
    const program_run r = run_program({"--hash", "CRC32", "--bits", "10", "a8", "300000"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("MiB"), std::string::npos);
}

// On a terminal, standard error shows the progress line, written over
// itself: on a run of one thread, long enough for a line on any machine.
TEST(LabProgram, AProgressLineOnATerminal)
{
    int terminal = -1;
    std::fflush(nullptr);
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Standard error stays on the terminal; the report goes nowhere.
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execl(LEAPTRAIL_LAB, LEAPTRAIL_LAB, "--hash", "CRC32", "--bits", "10", "--format", "csv", "--threads", "1",
              "a8", "10000000", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(seen.find(" of 10,000,000 tours, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left "), std::string::npos) << seen;
    EXPECT_NE(seen.find('\r'), std::string::npos);
}

// A user's hash, loaded from a shared object, counts exactly as the same
// function in the catalog; a weak one is told apart.
TEST(LabProgram, APluginRunsAsACatalogEntry)
{
    const std::vector<std::string> common = {"--bits", "10", "--every", "5000", "--format", "csv", "a8", "15000"};
    auto rows = [](const program_run& r, const std::string& name) {
        std::string kept;
        for (const std::string& line : lines_of(r.out))
            if (line.rfind('#', 0) != 0 && line.rfind("tours,", 0) != 0) {
                const size_t a = line.find(','), b = line.find(',', a + 1);
                EXPECT_EQ(line.substr(a + 1, b - a - 1), name);
                kept += line.substr(0, a) + line.substr(b) + "\n";
            }
        return kept;
    };
    std::vector<std::string> args = {"--hash", "FNV-1a"};
    args.insert(args.end(), common.begin(), common.end());
    const program_run builtin = run_program(args);
    args = {"--plugin", std::string(TEST_PLUGIN) + ":fnv1a_copy"};
    args.insert(args.end(), common.begin(), common.end());
    const program_run plugin = run_program(args);
    ASSERT_EQ(builtin.status, 0) << builtin.err;
    ASSERT_EQ(plugin.status, 0) << plugin.err;
    EXPECT_EQ(rows(plugin, "test_plugin:fnv1a_copy"), rows(builtin, "FNV-1a"));

    // The default symbol, and a second plugin beside it.
    const program_run two = run_program({"--plugin", TEST_PLUGIN, "--plugin", std::string(TEST_PLUGIN) + ":byte_sum",
                                         "--bits", "10", "--format", "table", "a8", "20000"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("test_plugin:hash "), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("test_plugin:byte_sum distinguishable"), std::string::npos) << two.out;
}

TEST(LabProgram, TheDeepestSlotsAreListed)
{
    const program_run r =
        run_program({"--hash", "FNV1A_Velmora,CRC32", "--bits", "14", "--deepest", "--format", "table", "a8", "20000"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"FNV1A_Velmora", "CRC32"})
        EXPECT_NE(r.out.find(std::string("deepest slot of ") + name + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tour "), std::string::npos);
}

namespace {

// Starts the lab with its standard output on a pipe, reads until the first
// report row of its CSV, sends the signal, and returns the status and the
// whole output.
program_run interrupted_run(int signal)
{
    int out[2];
    if (pipe(out) != 0) return {"", "", -1};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(LEAPTRAIL_LAB, LEAPTRAIL_LAB, "--hash", "CRC32", "--bits", "10", "--every", "10000", "--format", "csv",
              "a8", "1e12", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    program_run r{"", "", -1};
    char buf[4096];
    bool sent = false;
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        r.out.append(buf, static_cast<size_t>(n));
        if (!sent && r.out.find("\n10000,CRC32,") != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

// Ctrl-C or SIGTERM: a last report of the tours counted so far, the verdict,
// and 128 + the signal.
TEST(LabProgram, ASignalEndsTheRunAfterALastReport)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const program_run r = interrupted_run(signal);
        EXPECT_EQ(r.status, 128 + signal);
        const auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(r.out.find("(interrupted)"), std::string::npos);
        // The last report row stands right before the verdict.
        std::string last;
        for (const std::string& line : lines)
            if (line.find(",CRC32,") != std::string::npos) last = line;
        const uint64_t tours = std::stoull(last.substr(0, last.find(',')));
        EXPECT_GT(tours, 10000u);
        EXPECT_NE(r.out.find("# verdict after "), std::string::npos);
    }
}
