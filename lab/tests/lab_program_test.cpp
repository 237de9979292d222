// Whole runs of leaptrail-lab in a child process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog.h"
#include "library_entries.h"
#include "program.h"

namespace {

std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The output without the lines that differ between the runs compared:
// the one that repeats the command, and the hashes' speeds.
std::string without_command(const std::string& out)
{
    std::string kept;
    for (const std::string& line : lines_of(out))
        if (line.rfind("# command:", 0) != 0 && line.rfind("command:", 0) != 0 && line.rfind("# speed", 0) != 0 &&
            line.rfind("speed", 0) != 0)
            kept += line + "\n";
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

// A run of the lab that gives the same bytes with any number of threads.
struct lab_case {
    std::string format;
    std::string square;
    uint64_t tours;
    int threads;  // 0: the option left out, as many as the cores
    std::string hashes;
    int bits;
    uint64_t every;
    // Leaptrail's own run: its settings are the lab's defaults, left out of
    // the command, and its report lines are the lab's.
    bool leaptrail = false;
};

std::vector<std::string> split(const std::string& s, char by)
{
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

uint64_t number(std::string digits)
{
    std::erase(digits, ',');
    return std::stoull(digits);
}

std::vector<std::string> args_of(const lab_case& c, int threads)
{
    std::vector<std::string> args = {"--hash", c.hashes, "--format", c.format};
    if (!c.leaptrail) args.insert(args.end(), {"--bits", std::to_string(c.bits), "--every", std::to_string(c.every)});
    if (threads != 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
    args.insert(args.end(), {c.square, std::to_string(c.tours)});
    return args;
}

// Each run once in this process: the one-thread run is the reference of
// several cases.
const program_run& lab_run(const std::vector<std::string>& args)
{
    static std::map<std::vector<std::string>, program_run> runs;
    auto it = runs.find(args);
    if (it == runs.end()) it = runs.emplace(args, run_program(args)).first;
    return it->second;
}

using report_at = std::pair<uint64_t, std::string>;  // tours, hash

// A report per hash, in their order, at every boundary and at the last tour.
std::vector<report_at> expected_reports(const lab_case& c)
{
    std::vector<report_at> reports;
    for (uint64_t at = c.every;; at += c.every) {
        at = std::min(at, c.tours);
        for (const std::string& hash : split(c.hashes, ',')) reports.emplace_back(at, hash);
        if (at == c.tours) return reports;
    }
}

// The reports an output holds, read the way each format writes them.
std::vector<report_at> reports_in(const std::string& format, const std::string& out)
{
    std::vector<report_at> reports;
    if (format == "json") {
        const auto j = nlohmann::json::parse(out);
        for (const auto& x : j.at("reports"))
            reports.emplace_back(x.at("tours").get<uint64_t>(), x.at("hash").get<std::string>());
        return reports;
    }
    uint64_t table_tours = 0;
    for (const std::string& line : lines_of(out)) {
        if (line.empty() || line[0] == '#') continue;
        if (format == "csv" && line.rfind("tours,", 0) != 0) {
            const auto fields = split(line, ',');
            reports.emplace_back(number(fields.at(0)), fields.at(1));
        } else if (format == "report") {
            // NAME: KT_DumpCounter = 0,001,000,000; ...
            const size_t colon = line.find(':'), counter = line.find("= "), semicolon = line.find(';');
            std::string name = line.substr(0, colon);
            name.erase(name.find_last_not_of(' ') + 1);
            reports.emplace_back(number(line.substr(counter + 2, semicolon - counter - 2)), name);
        } else if (format == "table") {
            // "tours N" heads a report; a hash's row starts two spaces in.
            if (line.rfind("tours ", 0) == 0) table_tours = number(line.substr(6));
            else if (line.rfind("  ", 0) == 0 && line[2] != ' ' && line.rfind("  hash ", 0) != 0)
                reports.emplace_back(table_tours, line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return reports;
}

// What two runs of the same case print alike: all but the command and the
// speeds.
std::string comparable(const std::string& format, const std::string& out)
{
    if (format != "json") return without_command(out);
    auto j = nlohmann::json::parse(out);
    j["provenance"].erase("command");
    j["provenance"].erase("speeds_alone");
    j.erase("speeds");
    return j.dump();
}

std::vector<lab_case> layouts()
{
    const char* const formats[] = {"csv", "json", "report", "table"};
    const std::string leaptrails = "FNV1A_Velmora,CRC32";
    std::vector<lab_case> cases;
    // Every format; the run ends inside a report period and inside a block.
    for (const char* format : formats)
        for (int threads : {2, 3, 6}) cases.push_back({format, "a8", 12001, threads, small_hashes(), 12, 5000});
    // Every layout of the threads (one; a worker per hash; the search split
    // across processes; keys and values made a block per thread; each hash's
    // counts in parts) from several squares: runs that end just after a
    // report boundary, and inside a report period and a subtree of the search.
    for (const char* square : {"a8", "d5", "h1"})
        for (uint64_t tours : {10001, 12345})
            for (int threads : {2, 3, 4, 6, 15}) cases.push_back({"csv", square, tours, threads, leaptrails, 12, 5000});
    // Every format; the run ends on a report boundary.
    for (const char* format : formats)
        for (int threads : {2, 4}) cases.push_back({format, "h1", 3000, threads, leaptrails, 16, 1000});
    // Leaptrail's own run, at its 27 bits and a report every million.
    cases.push_back({"report", "a8", 2000000, 0, leaptrails, 27, 1000000, true});
    return cases;
}

// The case as its command, in gtest's listings and messages.
void PrintTo(const lab_case& c, std::ostream* os)
{
    for (const std::string& a : args_of(c, c.threads)) *os << a << " ";
}

std::string case_name(const ::testing::TestParamInfo<lab_case>& info)
{
    const lab_case& c = info.param;
    return c.format + "_" + c.square + "_" + std::to_string(c.tours) + "_" +
           (c.threads == 0 ? std::string("allcores") : std::to_string(c.threads) + "threads");
}

}  // namespace

class LabProgramThreads : public ::testing::TestWithParam<lab_case> {};

// The case's output is the single-thread run's, byte for byte but for the
// command, with a report per hash at every boundary and at the last tour;
// Leaptrail's own run prints the same report lines.
TEST_P(LabProgramThreads, GiveTheBytesOfOneThread)
{
    const lab_case& c = GetParam();
    const program_run& run = lab_run(args_of(c, c.threads));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(reports_in(c.format, run.out), expected_reports(c)) << run.out;
    const program_run& one = lab_run(args_of(c, 1));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(comparable(c.format, run.out), comparable(c.format, one.out));
    if (c.leaptrail) {
        std::string ours, theirs;
        for (const std::string& line : lines_of(run.out))
            if (line.rfind('#', 0) != 0) ours += line + "\n";
        for (const std::string& line : lines_of(leaptrail_output(c.square + " " + std::to_string(c.tours))))
            if (line.find("KT_DumpCounter") != std::string::npos) theirs += line + "\n";
        EXPECT_EQ(lines_of(theirs).size(), expected_reports(c).size());
        EXPECT_EQ(ours, theirs);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LabProgramThreads, ::testing::ValuesIn(layouts()), case_name);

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
    // Each hash timed alone, on the fixed keys from A8 whatever the run's
    // square: the median round between the fastest and the slowest.
    const auto& alone = p.at("speeds_alone");
    EXPECT_EQ(alone.at("keys"), 4096);
    EXPECT_EQ(alone.at("from"), "A8");
    EXPECT_EQ(alone.at("rounds"), 9);
    ASSERT_EQ(alone.at("hashes").size(), 2u);
    for (size_t h = 0; h < 2; ++h) {
        const auto& a = alone.at("hashes")[h];
        EXPECT_EQ(a.at("hash"), h == 0 ? "CRC32" : "FNV-1a");
        EXPECT_EQ(a.at("rounds"), 9);
        EXPECT_EQ(a.at("keys"), 4096);
        const double mid = a.at("ns_per_key"), low = a.at("ns_per_key_low"), high = a.at("ns_per_key_high");
        EXPECT_GT(low, 0);
        EXPECT_LE(low, mid);
        EXPECT_LE(mid, high);
    }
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
    // Each hash's speed on the run's keys, in order: the middle block within
    // the middle 80% of the blocks; CRC32 goes on from each key's first
    // changed square, FNV-1a reads it whole.
    ASSERT_EQ(j.at("speeds").size(), 2u);
    for (size_t h = 0; h < 2; ++h) {
        const auto& s = j.at("speeds")[h];
        EXPECT_EQ(s.at("hash"), h == 0 ? "CRC32" : "FNV-1a");
        const double mid = s.at("ns_per_key"), low = s.at("ns_per_key_p10"), high = s.at("ns_per_key_p90");
        EXPECT_GT(low, 0);
        EXPECT_LE(low, mid);
        EXPECT_LE(mid, high);
        EXPECT_EQ(s.at("resumed"), h == 0);
    }
    EXPECT_EQ(j.at("end").at("tours"), 10000);
}

// The provenance's list of figures is the set a run names: those of its
// reports, of its second reading and of its verdicts, with a 32-bit and a
// 64-bit hash.
TEST(LabProgram, JsonProvenanceListsTheFiguresTheRunNames)
{
    const program_run r = run_program({"--plugin", std::string(FAULTY_PLUGIN) + ":weak_top_40", "--hash", "CRC32",
                                       "--bits", "10", "--every", "4000", "--format", "json", "h1", "10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::vector<std::string> listed;
    for (const auto& f : doc.at("provenance").at("figures")) {
        listed.push_back(f.at("name"));
        for (const char* key : {"law", "sided", "scope", "counts"}) EXPECT_TRUE(f.at(key).is_string()) << f;
    }
    std::set<std::string> named;
    for (const char* part : {"reports", "full_width"})
        for (const auto& row : doc.at(part))
            for (const auto& f : row.at("figures")) named.insert(f.at("figure").get<std::string>());
    ASSERT_EQ(doc.at("verdicts").size(), 2u);
    for (const auto& v : doc.at("verdicts")) EXPECT_TRUE(named.count(v.at("figure").get<std::string>())) << v;
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), named);
    EXPECT_EQ(listed.size(), named.size());
}

// The text formats end with a speed line per hash, the one part of their
// output that differs from run to run.
TEST(LabProgram, TextFormatsEndWithEachHashsSpeed)
{
    for (const char* format : {"table", "csv", "report"}) {
        SCOPED_TRACE(format);
        const program_run r =
            run_program({"--hash", "CRC32,FNV-1a", "--bits", "10", "--format", format, "a8", "20000"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string lead = std::string(format) == "table" ? "" : "# ";
        const auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 3u);
        for (size_t h = 0; h < 2; ++h) {
            const std::string& line = lines[lines.size() - 2 + h];
            const std::string start = lead + "speed " + (h == 0 ? "CRC32 " : "FNV-1a ");
            ASSERT_EQ(line.rfind(start, 0), 0u) << line;
            EXPECT_GT(std::stod(line.substr(line.find_first_not_of(' ', start.size()))), 0) << line;
            // The hash that goes on from the first changed square says so.
            EXPECT_EQ(line.size() > 9 && line.compare(line.size() - 9, 9, ", resumed") == 0, h == 0) << line;
        }
        // The speeds alone stand in the provenance, after its hashes.
        const size_t alone = r.out.find("\n" + lead + "speed alone CRC32 ");
        EXPECT_NE(alone, std::string::npos) << r.out;
        EXPECT_GT(alone, r.out.find("\n" + lead + "hash FNV-1a: ")) << r.out;
        EXPECT_LT(alone, r.out.find(lead + "verdict after ")) << r.out;
        EXPECT_NE(r.out.find(lead + "speed alone FNV-1a "), std::string::npos) << r.out;
    }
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
        // A bad level is echoed as given, not as the number it read as.
        {{"--level", "", "a8", "1000"}, 2, "got ''"},
        {{"--level", "1e-400", "a8", "1000"}, 2, "got '1e-400'"},
        {{"--level", "0.5x", "a8", "1000"}, 2, "got '0.5x'"},
        // An empty value after '=' does not take the next argument.
        {{"--hash=", "a8", "1000"}, 2, "--hash needs a value"},
        {{"--plugin=", "a8", "1000"}, 2, "--plugin needs a value"},
        // Two runs of one name could not be told apart in the output.
        {{"--hash", "CRC32,CRC32", "a8", "1000"}, 2, "hash 'CRC32' is given twice"},
        {{"--hash", "CRC32", "--hash", "FNV1A_Velmora,CRC32", "a8", "1000"}, 2, "hash 'CRC32' is given twice"},
        {{"--plugin", TEST_PLUGIN, "--plugin", TEST_PLUGIN, "a8", "1000"}, 2, "is given twice"},
        // Descriptors that cannot be run.
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":width_48", "a8", "1000"}, 2, "a width of 48 bits"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":version_9", "a8", "1000"}, 2, "of version 9"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":no_name", "a8", "1000"}, 2, "gives no name"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":seed_in_name", "a8", "1000"}, 2, "with '@'"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":no_function", "a8", "1000"}, 2, "gives no function"},
        // Seeds.
        {{"--seed", "x", "a8", "1000"}, 2, "--seed must be a whole number"},
        {{"--seed", "18446744073709551616", "a8", "1000"}, 2, "got '18446744073709551616'"},
        {{"--seed", "0x", "a8", "1000"}, 2, "--seed must be"},
        {{"--seeds", "0", "a8", "1000"}, 2, "--seeds must be from 1 to 64; got '0'"},
        {{"--seeds", "65", "a8", "1000"}, 2, "--seeds must be from 1 to 64; got '65'"},
        // Nothing is said of the seeds of a run that does not start.
        {{"--hash", "CRC32", "--seeds", "2", "--bits", "7", "a8", "1000"}, 2, "--bits"},
        {{"--hash", "CRC32", "--seed", "3", "--threads", "0", "a8", "1000"}, 2, "--threads"},
        {{"--plugin", "/nonexistent/x.so", "a8", "1000"}, 2, "/nonexistent/x.so"},
        {{"--plugin", std::string(TEST_PLUGIN) + ":no_such_symbol", "a8", "1000"}, 2, "no_such_symbol"},
        {{"--no-such-option", "a8", "1000"}, 2, "no-such-option"},
        // What is echoed stays one line, its control characters and bytes
        // that are not UTF-8 escaped.
        {{"--level", "0.5\nx", "a8", "1000"}, 2, "got '0.5\\x0ax'"},
        {{"--format", "json\r", "a8", "1000"}, 2, "got 'json\\x0d'"},
        {{"a8", "1e\n3"}, 2, "got '1e\\x0a3'"},
        {{"--hash", "no\xffsuch\nhash", "a8", "1000"}, 2, "unknown hash 'no\\xffsuch\\x0ahash'"},
        {{"--plugin", "/nonexistent/a\nb.so", "a8", "1000"}, 2, "cannot load plugin /nonexistent/a\\x0ab.so: "},
        {{"--bits", "1\n6", "a8", "1000"}, 2, "--bits"},
        {{"--no-such\noption", "a8", "1000"}, 2, "no-such\\x0aoption"},
        // A symbol that is data would crash on the first key.
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":data_table", "a8", "1000"},
         2,
         "data_table is data, not a function"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":counter", "a8", "1000"}, 2, "counter is data, not a function"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":hash_pointer", "a8", "1000"}, 2, "hash_pointer is data"},
        {{"--plugin", std::string(FAULTY_PLUGIN) + ":per_thread", "a8", "1000"},
         2,
         "per_thread is not in any loaded code"},
        // A comma separates two plugins, in a path too.
        {{"--plugin", "/nonexistent/a,b.so", "a8", "1000"}, 2, "cannot load plugin /nonexistent/a: "},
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

// --list shows exactly the entries of the libraries that configure found,
// each with its library as its origin, and none of those it did not find.
TEST(LabProgram, TheListHasTheEntriesOfTheLibrariesFoundAndNoOthers)
{
    const program_run r = run_program({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> origin_of;  // by name
    std::multiset<std::string> listed;
    for (const std::string& line : lines_of(r.out)) {
        const size_t name_end = line.find(' ');
        const size_t origin = line.find_first_not_of(' ', name_end);
        ASSERT_NE(origin, std::string::npos) << line;
        listed.insert(line.substr(0, name_end));
        origin_of[line.substr(0, name_end)] = line.substr(origin, line.find(';', origin) - origin);
    }
    std::multiset<std::string> expected(std::begin(own_entries), std::end(own_entries));
    for (const library_entries& lib : libraries) {
        for (const std::string& name : lib.names) {
            if (!lib.found) {
                EXPECT_EQ(listed.count(name), 0u) << name << " is listed, though " << lib.library << " was not found";
                continue;
            }
            expected.insert(name);
            EXPECT_EQ(listed.count(name), 1u) << name << " is not listed once, though " << lib.library << " was found";
            EXPECT_EQ(origin_of[name].rfind(lib.library, 0), 0u) << name << ": " << origin_of[name];
        }
    }
    EXPECT_EQ(listed, expected) << r.out;
}

TEST(LabProgram, TheCatalogSaysWhereEachHashComesFrom)
{
    const program_run r = run_program({"--list"});
    ASSERT_EQ(r.status, 0);
    const auto lines = lines_of(r.out);
    EXPECT_EQ(lines.size(), catalog().size());
    for (const std::string& line : lines) EXPECT_NE(line.find("test vector passes"), std::string::npos) << line;
    EXPECT_NE(r.out.find("FNV1A_Velmora"), std::string::npos);
    // Each entry's width, and whether it takes a seed.
    for (const hash_entry& e : catalog()) {
        const std::string says = "; " + std::to_string(e.width) + " bits" + (e.seeded ? ", seeded;" : ";");
        EXPECT_NE(r.out.find(e.origin + says), std::string::npos) << e.name << " should say" << says;
    }
}

namespace {

// "1,234" for 1234.
std::string with_commas(uint64_t v)
{
    const std::string digits = std::to_string(v);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

uint64_t mib_above(uint64_t bytes) { return (bytes + (uint64_t{1} << 20) - 1) >> 20; }

}  // namespace

// --list --format json is the plain list's entries, each with the bytes its
// counts take at --bits: those the run's "taking N MiB" line counts, for a
// 32-bit hash and for a wide one, alone and together.
TEST(LabProgram, TheJsonListGivesTheCountsTheRunTakes)
{
    const program_run plain = run_program({"--list"});
    const program_run listed = run_program({"--list", "--format", "json", "--bits", "20"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json doc = nlohmann::json::parse(listed.out);
    EXPECT_EQ(doc.at("bits"), 20);
    const std::vector<std::string> lines = lines_of(plain.out);
    ASSERT_EQ(doc.at("entries").size(), lines.size());
    std::map<std::string, uint64_t> bytes;
    std::string wide;
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json& e = doc["entries"][i];
        const hash_entry* c = find_hash(e.at("name"));
        ASSERT_NE(c, nullptr) << e.dump();
        EXPECT_EQ(e.at("list_line"), lines[i]);
        EXPECT_EQ(e.at("origin"), c->origin);
        EXPECT_EQ(e.at("width"), c->width);
        EXPECT_EQ(e.at("seeded"), c->seeded);
        EXPECT_EQ(e.at("in_default_set"), lines[i].find("; default;") != std::string::npos) << lines[i];
        EXPECT_EQ(e.at("test_vectors_pass"), true);
        bytes[c->name] = e.at("counts_bytes");
        if (c->width != 32 && wide.empty()) wide = c->name;
    }
    // At fewer bits, smaller slot tables.
    const program_run at_12 = run_program({"--list", "--format", "json", "--bits", "12"});
    ASSERT_EQ(at_12.status, 0) << at_12.err;
    const nlohmann::json list_12 = nlohmann::json::parse(at_12.out);
    for (const nlohmann::json& e : list_12.at("entries"))
        EXPECT_LT(e.at("counts_bytes").get<uint64_t>(), bytes[e.at("name")]) << e.dump();

    std::vector<std::string> hashes = {"CRC32"};
    if (!wide.empty()) hashes.push_back(wide);
    const program_run run = run_program(
        {"--hash", hashes.size() == 1 ? "CRC32" : "CRC32," + wide, "--bits", "20", "--threads", "2", "a8", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    uint64_t all = 0;
    for (const std::string& h : hashes) all += bytes[h];
    std::string each = with_commas(mib_above(bytes["CRC32"])) + " MiB a 32-bit hash";
    if (!wide.empty()) each += ", " + with_commas(mib_above(bytes[wide])) + " MiB a wider one";
    const std::string says = "leaptrail-lab: taking " + with_commas(mib_above(all)) + " MiB for " +
                             std::to_string(hashes.size()) + (hashes.size() == 1 ? " hash" : " hashes") +
                             " at 20 bits (" + each + "), beside";
    EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
    if (wide.empty()) GTEST_SKIP() << "no wide entry in this build: only the 32-bit hash was checked";
}

// Counts the system refuses end the run before anything is printed, with
// one line naming the amount.
TEST(LabProgram, RefusedMemoryEndsTheRunWithStatus1)
{
    if (sanitized_build()) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit that refuses";
    // 30 bits: 4,101 MiB for one hash (its slots and both orders of its
    // sets), beyond a 2 GiB address space.
    const program_run r = run_program({"--hash", "CRC32", "--bits", "30", "a8", "1000"}, 2ul << 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("refused the 4,101 MiB of counts"), std::string::npos) << lines[0];
}

// Whatever goes to standard output, a run or its help, a failed write is
// one line and status 74.
TEST(LabProgram, AWriteErrorEndsWithStatus74)
{
    const std::vector<std::string> commands[] = {
        {"--hash", "CRC32", "--bits", "10", "a8", "1000"}, {"--help"}, {"--version"}, {"--list"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const program_run r = run_program(args, 0, output_to::dev_full);
        EXPECT_EQ(r.status, 74);
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0], "leaptrail-lab: write error: No space left on device");
    }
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

namespace {

// What a terminal shows of a run of one thread, long enough for progress
// lines on any machine, with standard error on the terminal and standard
// output too or not.
std::string terminal_of(bool reports_on_terminal, int& status)
{
    int terminal = -1;
    std::fflush(nullptr);
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return "";
    if (pid == 0) {
        if (!reports_on_terminal && !freopen("/dev/null", "w", stdout)) _exit(127);
        execl(LEAPTRAIL_LAB, LEAPTRAIL_LAB, "--hash", "CRC32", "--bits", "10", "--format", "csv", "--every", "20000",
              "--threads", "1", "a8", "10000000", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(terminal);
    waitpid(pid, &status, 0);
    return seen;
}

size_t count_of(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// On a terminal, standard error shows the progress line, written over
// itself. With the reports elsewhere it stays between them, cleared only
// at the end; with the reports on the same terminal it is cleared for each
// and drawn again right after it.
TEST(LabProgram, AProgressLineOnATerminal)
{
    const std::string clear = "\r\x1b[K";
    for (const bool reports_on_terminal : {false, true}) {
        SCOPED_TRACE(reports_on_terminal ? "reports on the terminal" : "reports elsewhere");
        int status = 0;
        const std::string seen = terminal_of(reports_on_terminal, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const size_t first = seen.find(" of 10,000,000 tours, ");
        ASSERT_NE(first, std::string::npos) << seen;
        EXPECT_NE(seen.find(" left "), std::string::npos) << seen;
        if (!reports_on_terminal) {
            EXPECT_LE(count_of(seen, clear), 1u) << seen;
            continue;
        }
        // Every report row after the first progress line, but the last,
        // is followed by the line drawn again.
        size_t rows = 0, redrawn = 0;
        for (size_t at = seen.find(",CRC32,", first); at != std::string::npos; at = seen.find(",CRC32,", at + 1)) {
            const size_t row_end = seen.find('\n', at);
            if (row_end == std::string::npos || seen.compare(row_end + 1, 2, "\r#") == 0 ||
                seen.compare(row_end + 1, 1, "#") == 0)
                continue;
            ++rows;
            if (row_end + 2 < seen.size() && seen[row_end + 1] == '\r' && std::isdigit(seen[row_end + 2]) != 0)
                ++redrawn;
        }
        EXPECT_GT(rows, 10u) << seen;
        EXPECT_EQ(redrawn, rows) << seen;
    }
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

// With a wide hash too, whose whole values take their own second reading
// after the counts are let go: the deepest slots come from the counts.
TEST(LabProgram, TheDeepestSlotsAreListed)
{
    const program_run r =
        run_program({"--hash", "FNV1A_Velmora,CRC32", "--bits", "14", "--deepest", "--format", "table", "a8", "20000"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"FNV1A_Velmora", "CRC32"})
        EXPECT_NE(r.out.find(std::string("deepest slot of ") + name + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tour "), std::string::npos);
    const program_run wide = run_program({"--plugin", EXAMPLE_PLUGIN, "--hash", "CRC32", "--bits", "14", "--deepest",
                                          "--format", "table", "a8", "20000"});
    ASSERT_EQ(wide.status, 0) << wide.err;
    const auto deepest_of = [](const std::string& out, const std::string& name) {
        const size_t at = out.find("deepest slot of " + name + ": ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(deepest_of(wide.out, "CRC32"), deepest_of(r.out, "CRC32")) << wide.out;
    EXPECT_NE(deepest_of(wide.out, "FNV-1a-64"), "") << wide.out;
    EXPECT_NE(wide.out.find("full width, exact"), std::string::npos) << wide.out;
    // Its memory said first, the second reading's with it.
    EXPECT_NE(wide.err.find("then a second reading of the tours, the counts let go, keeping about "), std::string::npos)
        << wide.err;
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

namespace {

using std::chrono::seconds;

// Reads a piped run's lines until one that holds `text`; false at the end
// of the output or by the deadline.
bool read_until(piped_run& run, const std::string& text, piped_run::clock::time_point deadline)
{
    for (std::string line; run.read_line(line, deadline);)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

namespace {

// Whether the run's standard error holds text by the deadline.
bool said_until(const piped_run& run, const std::string& text, piped_run::clock::time_point deadline)
{
    while (run.err().find(text) == std::string::npos) {
        if (piped_run::clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// A signal at any stage stops the run with a whole output, marked
// interrupted, and 128 + the signal: while a slow plugin is timed before
// the first tour (the provenance written then), and while the second pass
// of --deepest reads the tours again (the deepest slots left out). The
// deadlines only keep a run that ignores the signal from hanging the test.
TEST(LabProgram, ASignalStopsEveryStage)
{
    struct stage {
        const char* name;
        std::vector<std::string> args;
        std::string signal_after;  // a line of the output, or of standard error
        bool on_stderr;
    };
    const stage stages[] = {
        {"a slow plugin timed",
         {"--plugin", SLOW_PLUGIN, "--bits", "10", "--format", "csv", "a8", "1000"},
         "slow_plugin: first call",
         true},
        {"the deepest slots sought",
         {"--hash", "CRC32", "--bits", "10", "--deepest", "--format", "csv", "a8", "20000000"},
         "20000000,CRC32,",
         false},
    };
    for (const stage& s : stages) {
        SCOPED_TRACE(s.name);
        piped_run run(s.args, false);
        const auto deadline = piped_run::clock::now() + seconds(120);
        if (s.on_stderr) {
            ASSERT_TRUE(said_until(run, s.signal_after, deadline)) << run.err();
        } else {
            ASSERT_TRUE(read_until(run, s.signal_after, deadline)) << run.received() << run.err();
        }
        run.send(SIGINT);
        ASSERT_TRUE(run.read_to_end(piped_run::clock::now() + seconds(30))) << "the run went on after the signal";
        EXPECT_EQ(run.wait_until(piped_run::clock::now() + seconds(30)), 130) << run.err();
        EXPECT_NE(run.received().find("(interrupted)"), std::string::npos) << run.received();
        EXPECT_EQ(run.received().find("deepest slot of"), std::string::npos) << run.received();
    }
}

// A reader that goes away is noticed between two reports, however far
// apart they are: the run ends as a write to it would have, by SIGPIPE,
// or where that is ignored with the write error and status 74.
TEST(LabProgram, AGoneReaderEndsTheRunBeforeItsNextReport)
{
    struct reader {
        std::string format, last_line;  // the line after which the reader goes
        bool ignore_sigpipe;
        int status;
    };
    const reader readers[] = {
        {"csv", "# hash CRC32", false, killed_by(SIGPIPE)},
        {"json", "{\"provenance\"", true, 74},
    };
    for (const reader& r : readers) {
        SCOPED_TRACE(r.format);
        piped_run run({"--hash", "CRC32", "--bits", "10", "--every", "1e12", "--format", r.format, "a8", "1e12"},
                      r.ignore_sigpipe);
        ASSERT_TRUE(read_until(run, r.last_line, piped_run::clock::now() + seconds(60))) << run.err();
        run.close_reader();
        EXPECT_EQ(run.wait_until(piped_run::clock::now() + seconds(30)), r.status) << run.err();
        if (r.status == 74) {
            EXPECT_NE(run.err().find("write error"), std::string::npos) << run.err();
        }
    }
}

// The same while the tours are read again for a wide hash's whole values,
// when nothing is written for a long time: a plugin that turns slow there
// would keep the run going for hours after its reader had gone.
TEST(LabProgram, AGoneReaderEndsTheSecondReading)
{
    piped_run run({"--plugin", std::string(SLOW_PLUGIN) + ":slow_later_plugin", "--bits", "10", "--every", "100000",
                   "--format", "csv", "a8", "200000"},
                  false);
    ASSERT_TRUE(read_until(run, "200000,slow_later,", piped_run::clock::now() + seconds(120))) << run.err();
    run.close_reader();
    EXPECT_EQ(run.wait_until(piped_run::clock::now() + seconds(30)), killed_by(SIGPIPE)) << run.err();
}

// Memory or a thread refused anywhere in the run, from its counts to the
// blocks in flight: status 1, a last line that names what was refused,
// and when the run had begun, a whole document that ends at the last
// report every hash reached and says why.
TEST(LabProgram, RefusalsAtAnyPointLeaveAWholeDocument)
{
    if (sanitized_build()) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit that refuses";
    constexpr uint64_t EVERY = 100000;
    int begun = 0;
    for (unsigned long mib = 2000; mib <= 3600; mib += 50) {
        SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
        const program_run r = run_program({"--hash", "CRC32", "--bits", "16", "--threads", "8", "--every", "1e5",
                                           "--format", "json", "a8", "2000000"},
                                          mib << 20);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        if (r.status == 0) continue;
        const auto lines = lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("the system refused"), std::string::npos) << r.err;
        if (r.out.empty()) continue;  // the counts, refused before anything is printed
        ++begun;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        const nlohmann::json& end = doc.at("end");
        EXPECT_TRUE(end.at("interrupted").get<bool>());
        EXPECT_EQ("leaptrail-lab: " + end.at("failure").get<std::string>(), lines.back());
        EXPECT_EQ(end.at("tours").get<uint64_t>(), EVERY * doc.at("reports").size());
        EXPECT_EQ(doc.at("verdicts").size(), doc.at("reports").empty() ? 0u : 1u);
    }
    EXPECT_GT(begun, 0) << "no limit was refused once the run had begun";
}

namespace {

// A directory of the test's own, removed with what it holds.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char t[] = "/tmp/lab_program_testXXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~scratch_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // A copy of the file under the name given.
    std::string copy(const char* file, const std::string& name) const
    {
        const std::string to = path + "/" + name;
        std::filesystem::copy_file(file, to);
        return to;
    }
};

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The arguments that bash reads from the command, one by one.
std::vector<std::string> bash_words(const scratch_dir& dir, const std::string& command)
{
    const std::string script = dir.path + "/words.sh";
    std::ofstream(script) << "printf '%s\\0' " << command << "\n";
    std::string out;
    if (FILE* p = popen(("bash " + script).c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    std::vector<std::string> words;
    for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
        words.push_back(out.substr(at, end - at));
    return words;
}

}  // namespace

// Arguments with bytes that are not UTF-8 and with newlines, a plugin's file
// name among them: the JSON document is whole, each string in it escaped,
// and its command is read by bash as the very arguments given.
TEST(LabProgram, ArgumentsOfAnyBytesLeaveAWholeJsonDocument)
{
    scratch_dir dir;
    const std::string plugin = dir.copy(TEST_PLUGIN, "odd\xff\nname.so");
    const std::vector<std::string> args = {"--plugin", plugin, "--hash",   "CRC32", "--bits",   "16",
                                           "--every",  "5000", "--format", "json",  "a8\xff\n", "10000"};
    const program_run r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    const auto& hashes = j.at("provenance").at("hashes");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[1].at("name"), "odd\\xff\\x0aname:hash");
    EXPECT_EQ(hashes[1].at("origin"), "plugin " + dir.path + "/odd\\xff\\x0aname.so, symbol hash");
    std::set<std::string> reported;
    for (const auto& x : j.at("reports")) reported.insert(x.at("hash").get<std::string>());
    EXPECT_EQ(reported, (std::set<std::string>{"CRC32", "odd\\xff\\x0aname:hash"}));
    EXPECT_EQ(j.at("verdicts").at(1).at("hash"), "odd\\xff\\x0aname:hash");
    std::vector<std::string> given = {LEAPTRAIL_LAB};
    given.insert(given.end(), args.begin(), args.end());
    EXPECT_EQ(bash_words(dir, j.at("provenance").at("command").get<std::string>()), given);
}

// A newline in an argument and in a plugin's file name: every line of the
// text formats stays whole, the command on its one line.
TEST(LabProgram, ANewlineInAnArgumentLeavesEachLineWhole)
{
    scratch_dir dir;
    const std::string plugin = dir.copy(TEST_PLUGIN, "two\nlines.so");
    for (const char* format : {"csv", "report", "table"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> args = {"--plugin", plugin,     "--bits", "16",    "--every",
                                               "5000",     "--format", format,   "a8\nx", "10000"};
        const program_run r = run_program(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string lead = std::string(format) == "table" ? "" : "# ";
        const auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[1], lead + "command: " + LEAPTRAIL_LAB + " --plugin $'" + dir.path +
                                "/two\\x0alines.so' --bits 16 --every 5000 --format " + format + " $'a8\\x0ax' 10000")
            << r.out;
        EXPECT_EQ(lines[2].rfind(lead + "square A8, tours 10,000", 0), 0u) << r.out;
        EXPECT_EQ(lines[4], lead + "hash two\\x0alines:hash: plugin " + dir.path + "/two\\x0alines.so, symbol hash");
        // Each line is one the format writes: a comment, the header, a row.
        for (const std::string& line : lines) {
            const bool comment = line.rfind('#', 0) == 0;
            if (std::string(format) == "csv") {
                EXPECT_TRUE(comment || line.rfind("tours,", 0) == 0 || line.rfind("5000,", 0) == 0 ||
                            line.rfind("10000,", 0) == 0)
                    << line;
            } else if (std::string(format) == "report") {
                EXPECT_TRUE(comment || line.rfind("two\\x0alines:hash: KT_DumpCounter = ", 0) == 0) << line;
            }
        }
        // The name in the rows and the verdict, whole.
        EXPECT_NE(r.out.find(std::string(format) == "csv" ? "\n5000,two\\x0alines:hash,16," : "two\\x0alines:hash"),
                  std::string::npos);
        EXPECT_NE(r.out.find(lead + "two\\x0alines:hash "), std::string::npos) << r.out;
    }
}

namespace {

// A plugin that goes wrong on a call, how the run ends and the line it
// leaves on standard error, after "leaptrail-lab: ".
struct plugin_fault {
    const char* symbol;
    int status;
    std::string line;
    bool in_run = true;  // after the hashes were timed and the provenance written
};

std::vector<plugin_fault> plugin_faults()
{
    const std::string plugin = FAULTY_PLUGIN;
    auto crash = [&](const char* symbol, const char* signal) {
        return std::string(signal) + " in plugin faulty_plugin:" + symbol + " (" + plugin + "); the run is cut short";
    };
    auto exited = [&](const char* symbol, const char* how) {
        return "plugin faulty_plugin:" + std::string(symbol) + " (" + plugin + ") called " + how +
               " before the run's end; the run ends with status 70";
    };
    std::vector<plugin_fault> faults = {
        // In the timing before the run, before anything is written.
        {"segv_at_call_1", killed_by(SIGSEGV), crash("segv_at_call_1", "SIGSEGV"), false},
        {"exit_at_call_1", 70, exited("exit_at_call_1", "exit(0)"), false},
        // In the run, on a worker thread.
        {"segv_at_call_50000", killed_by(SIGSEGV), crash("segv_at_call_50000", "SIGSEGV")},
        {"bus_at_call_50000", killed_by(SIGBUS), crash("bus_at_call_50000", "SIGBUS")},
        {"fpe_at_call_50000", killed_by(SIGFPE), crash("fpe_at_call_50000", "SIGFPE")},
        {"abort_at_call_50000", killed_by(SIGABRT), crash("abort_at_call_50000", "SIGABRT")},
        // The line is written on a stack of its own.
        {"overflow_at_call_50000", killed_by(SIGSEGV), crash("overflow_at_call_50000", "SIGSEGV")},
        {"exit_at_call_50000", 70, exited("exit_at_call_50000", "exit(0)")},
        {"quick_exit_at_call_50000", 70, exited("quick_exit_at_call_50000", "quick_exit")},
        // A descriptor's function that writes past its value only in the
        // run, after its checks as it loaded: a checked call finds it.
        {"writes_32_from_call_50000", 70,
         "plugin Writes-32-late (" + plugin +
             ") writes 32 bytes; its value is 32 bits, 4 bytes; the run ends with status 70"},
        // On a thread of the plugin's own no plugin is known to run: every
        // plugin loaded is named.
        {"segv_on_own_thread_at_call_50000", killed_by(SIGSEGV),
         "SIGSEGV outside the plugins' calls; plugins loaded: test_plugin:fnv1a_copy (" + std::string(TEST_PLUGIN) +
             "), faulty_plugin:segv_on_own_thread_at_call_50000 (" + plugin + ")"},
    };
#if defined(__x86_64__) || defined(__i386__)
    faults.push_back({"trap_at_call_50000", killed_by(SIGILL), crash("trap_at_call_50000", "SIGILL")});
#endif
    return faults;
}

}  // namespace

// Beside a plugin that behaves, the one that faults or exits is named in one
// line (the other is not), and the run ends by its signal or with status 70.
TEST(LabProgram, APluginThatFaultsOrExitsIsNamed)
{
    // The children's faults leave no core files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const plugin_fault& f : plugin_faults()) {
        SCOPED_TRACE(f.symbol);
        const program_run r = run_program({"--plugin", std::string(TEST_PLUGIN) + ":fnv1a_copy", "--plugin",
                                           std::string(FAULTY_PLUGIN) + ":" + f.symbol, "--bits", "16", "--format",
                                           "csv", "a8", "30000"});
        EXPECT_EQ(r.status, f.status) << r.err;
        const auto lines = lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "leaptrail-lab: " + f.line) << r.err;
        // Before it, at most the line of the memory.
        EXPECT_LE(lines.size(), 2u) << r.err;
        if (lines.size() == 2) {
            EXPECT_EQ(lines[0].rfind("leaptrail-lab: taking ", 0), 0u) << r.err;
        }
        // A fault in the run comes after the timing, whose figures the
        // provenance gives.
        EXPECT_EQ(r.out.find("# speed alone test_plugin:fnv1a_copy ") != std::string::npos, f.in_run) << r.out;
    }
}

// A descriptor whose function writes past its value or short of it, or
// whose name cannot be read, is refused as it loads: one line that names its
// file and symbol, status 2, and nothing on standard output.
TEST(LabProgram, ADescriptorThatWritesPastItsValueOrHasNoNameToReadIsRefused)
{
    const std::string plugin = FAULTY_PLUGIN;
    const struct {
        const char* symbol;
        const char* says;
    } cases[] = {
        {"writes_17", "writes_17's function writes 17 bytes; its value is 128 bits, 16 bytes"},
        {"writes_20", "writes_20's function writes 20 bytes; its value is 128 bits, 16 bytes"},
        {"writes_32", "writes_32's function writes 32 bytes; its value is 128 bits, 16 bytes"},
        {"writes_64", "writes_64's function writes 64 bytes or more; its value is 128 bits, 16 bytes"},
        // Past the value, the bytes that either of the lab's fills is made of.
        {"writes_32_of_a5", "writes_32_of_a5's function writes 32 bytes; its value is 128 bits, 16 bytes"},
        {"writes_32_of_5a", "writes_32_of_5a's function writes 32 bytes; its value is 128 bits, 16 bytes"},
        {"writes_16_at_64", "writes_16_at_64's function writes 16 bytes; its value is 64 bits, 8 bytes"},
        {"writes_8_at_32", "writes_8_at_32's function writes 8 bytes; its value is 32 bits, 4 bytes"},
        // Short of its value.
        {"writes_8_at_128", "writes_8_at_128's function writes 8 bytes; its value is 128 bits, 16 bytes"},
        {"name_unmapped", "name_unmapped's name points to memory that cannot be read"},
        {"name_unreadable", "name_unreadable's name points to memory that cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::string given = plugin + ":" + c.symbol;
        const program_run r = run_program({"--plugin", given, "--format", "json", "--bits", "16", "a8", "1000"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "leaptrail-lab: cannot load plugin " + given + ": " + plugin + ": " + c.says + "\n");
    }
}

// --plugin takes a comma list, as --hash does.
TEST(LabProgram, PluginsGoInACommaList)
{
    const program_run r =
        run_program({"--plugin", std::string(TEST_PLUGIN) + ":fnv1a_copy," + TEST_PLUGIN + ":byte_sum", "--bits", "16",
                     "--every", "5000", "--format", "csv", "a8", "10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reports_in("csv", r.out), (std::vector<report_at>{{5000, "test_plugin:fnv1a_copy"},
                                                                {5000, "test_plugin:byte_sum"},
                                                                {10000, "test_plugin:fnv1a_copy"},
                                                                {10000, "test_plugin:byte_sum"}}));
}

// No run holds the counts of more than 64 hashes (over 1 GiB each): the
// 65th plugin is refused before any memory is asked for.
TEST(LabProgram, APluginBeyondThe64thIsRefused)
{
    scratch_dir dir;
    std::vector<std::string> args;
    for (int i = 1; i <= 65; ++i)
        args.insert(args.end(), {"--plugin", dir.copy(TEST_PLUGIN, "p" + std::to_string(i) + ".so")});
    args.insert(args.end(), {"--bits", "16", "a8", "1000"});
    const program_run r = run_program(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "leaptrail-lab: cannot load plugin " + dir.path + "/p65.so: a run takes at most 64 plugins\n");
}

namespace {

// Where each word of the line starts and ends.
std::vector<std::pair<size_t, size_t>> words_of(const std::string& line)
{
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
        const size_t end = std::min(line.find(' ', at), line.size());
        words.emplace_back(at, end);
        at = end;
    }
    return words;
}

// The column at which the byte at of a UTF-8 line is shown.
size_t column_of(const std::string& line, size_t at)
{
    return static_cast<size_t>(std::count_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at),
                                             [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// With a hash name longer than the table's first column, one of letters
// beyond ASCII, and p-values longer than their old columns, every row of a
// block keeps the header's columns, and the verdicts line up, whatever they
// say.
TEST(LabProgram, TheTableKeepsItsColumnsWithLongNamesAndValues)
{
    scratch_dir dir;
    const std::string long_name = dir.copy(TEST_PLUGIN, "a_plugin_with_a_rather_long_name.so");
    const std::string accented = dir.copy(TEST_PLUGIN, "caf\xc3\xa9.so");
    const program_run r = run_program({"--plugin", long_name, "--plugin", std::string(TEST_PLUGIN) + ":byte_sum",
                                       "--plugin", accented + ":mixed", "--hash", "FNV1A_Velmora", "--bits", "16",
                                       "--every", "10000", "a8", "20000"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t figure_at = 0, blocks = 0, rows = 0, hash_rows = 0, verdict_at = 0;
    std::vector<size_t> ends;    // of the right-aligned headings: measured, expected, p, -log2 p
    std::set<std::string> said;  // by the verdicts
    std::set<size_t> alone_at;   // where each speed alone stands from its name
    bool in_verdicts = false;
    for (const std::string& line : lines_of(r.out)) {
        SCOPED_TRACE(line);
        const auto words = words_of(line);
        if (line.rfind("  hash ", 0) == 0) {
            figure_at = line.find("figure");
            ends = {line.find("measured") + 8, line.find("expected") + 8, line.find(" p ") + 2, line.size()};
            ASSERT_EQ(line.substr(line.size() - 7), "-log2 p");
            ++blocks;
        } else if (line.rfind("verdict after", 0) == 0) {
            in_verdicts = true;
        } else if (line.rfind("speed alone", 0) == 0) {
            // Each hash's speed alone, at one column past the longest name.
            if (line.rfind("speed alone,", 0) != 0) {
                ASSERT_GE(words.size(), 4u);
                alone_at.insert(column_of(line, words[3].first) - column_of(line, words[2].first));
            }
        } else if (line.rfind("speed in this run", 0) == 0) {
            in_verdicts = false;
        } else if (line.rfind("speed ", 0) == 0) {
            // The speeds, at one column past the longest name.
            ASSERT_GE(words.size(), 3u);
            EXPECT_EQ(column_of(line, words[2].first), column_of(line, words[1].first) + verdict_at);
        } else if (in_verdicts && !line.empty()) {
            // The name, then what is said of it at one column.
            ASSERT_GE(words.size(), 2u);
            if (said.empty()) verdict_at = column_of(line, words[1].first);
            EXPECT_EQ(column_of(line, words[1].first), verdict_at);
            said.insert(line.substr(words[1].first, words[1].second - words[1].first));
        } else if (figure_at != 0 && line.rfind("   ", 0) == 0) {
            // A figure's row: its name at the figure column, its numbers
            // ending where their headings end.
            ASSERT_GE(words.size(), 4u);
            EXPECT_EQ(words[0].first, figure_at);
            for (size_t i = 1; i < words.size(); ++i) EXPECT_EQ(words[i].second, ends[i - 1]);
            ++rows;
        } else if (figure_at != 0 && line.rfind("  ", 0) == 0) {
            // A hash's row: its figures start at the figure column.
            ASSERT_GE(words.size(), 2u);
            EXPECT_EQ(column_of(line, words[1].first), figure_at);
            EXPECT_EQ(line.substr(words[1].first, 4), "max ");
            ++hash_rows;
        }
    }
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(hash_rows, 2u * 4);
    EXPECT_EQ(rows, 2u * 4 * 14);
    EXPECT_EQ(said, (std::set<std::string>{"distinguishable", "indistinguishable"}));
    EXPECT_GT(verdict_at, std::string("a_plugin_with_a_rather_long_name:hash").size());
    EXPECT_EQ(alone_at, std::set<size_t>{verdict_at});
}

namespace {

// The lines of a block of the rendered page, from the line that starts with
// first (after the page's indent) to the next empty line, without the
// indent.
std::vector<std::string> block_from(const std::vector<std::string>& page, const std::string& first)
{
    std::vector<std::string> block;
    size_t indent = 0;
    for (const std::string& line : page) {
        if (block.empty()) {
            const size_t at = line.find_first_not_of(' ');
            if (at == std::string::npos || line.compare(at, first.size(), first) != 0) continue;
            indent = at;
        } else if (line.find_first_not_of(' ') == std::string::npos) {
            break;
        }
        block.push_back(line.substr(std::min(indent, line.size())));
    }
    return block;
}

// The lines of the README's fenced block that starts with first.
std::vector<std::string> readme_block(const std::string& first)
{
    std::vector<std::string> block;
    for (const std::string& line : lines_of(file_text(LAB_README))) {
        if (block.empty() && line != first) continue;
        if (line.rfind("```", 0) == 0) break;
        block.push_back(line);
    }
    return block;
}

}  // namespace

// The plugin of the manual page, as groff shows it to a reader, is written,
// built and run as the page says: it is FNV-1a, and its figures are those
// of the catalog's FNV-1a; the README shows the same recipe.
TEST(LabProgram, TheManualsPluginRecipeBuildsAndRuns)
{
#ifndef LAB_GROFF
    GTEST_SKIP() << "groff was not found at configure time";
#else
    std::string page;
    if (FILE* p = popen(LAB_GROFF " -man -Tutf8 -P-cbou " LAB_MANUAL, "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) page.append(buf, n);
        pclose(p);
    }
    const auto lines = lines_of(page);
    const auto code = block_from(lines, "#include <stddef.h>");
    const auto commands = block_from(lines, "cc ");
    ASSERT_EQ(code.size(), 5u) << page;
    ASSERT_EQ(commands.size(), 2u) << page;
    const std::string build = commands[0], run = commands[1];
    ASSERT_EQ(run.rfind("leaptrail-lab ", 0), 0u) << run;

    scratch_dir dir;
    std::string source;
    for (const std::string& line : code) source += line + "\n";
    std::ofstream(dir.path + "/myhash.c") << source;
    const std::string built = "cd " + dir.path + " && " + build;
    ASSERT_EQ(std::system(built.c_str()), 0) << built;

    std::vector<std::string> args = split(run, ' ');
    args.erase(args.begin());
    for (std::string& a : args)
        if (a.rfind("./", 0) == 0) a = dir.path + a.substr(1);
    const program_run r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each hash's row and figure rows, by the hash's name.
    std::map<std::string, std::string> block_of;
    std::string name;
    for (const std::string& line : lines_of(r.out)) {
        if (line.rfind("  ", 0) != 0 || line.rfind("  hash ", 0) == 0) continue;
        if (line[2] != ' ') name = line.substr(2, line.find(' ', 2) - 2);
        block_of[name] += line.substr(line.find_first_not_of(' ', 2 + (line[2] != ' ' ? name.size() : 0))) + "\n";
    }
    ASSERT_EQ(block_of.size(), 2u) << r.out;
    EXPECT_FALSE(block_of["myhash:hash"].empty()) << r.out;
    EXPECT_EQ(block_of["myhash:hash"], block_of["FNV-1a"]);

    // The README's recipe is the page's.
    EXPECT_EQ(readme_block("#include <stddef.h>"), code);
    const auto readme_commands = readme_block(build);
    ASSERT_EQ(readme_commands.size(), 2u);
    EXPECT_EQ(readme_commands[1], "./build/release/" + run);
#endif
}

// A seeded plugin at 64 bits under two seeds: each seed its own rows and
// verdict, named NAME@SEED, and a verdict across both; an unseeded hash
// beside it runs once.
TEST(LabProgram, ASeededPluginRunsUnderEachSeed)
{
    const program_run r = run_program({"--plugin", EXAMPLE_PLUGIN, "--hash", "CRC32", "--seeds", "2", "--seed", "7",
                                       "--bits", "10", "--every", "10000", "--format", "csv", "a8", "20000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> rows;
    std::map<std::string, std::string> figures;  // by hash: its last row without the name
    for (const std::string& line : lines_of(r.out)) {
        if (line.empty() || line[0] == '#' || line.rfind("tours,", 0) == 0) continue;
        const auto fields = split(line, ',');
        ++rows[fields[1]];
        figures[fields[1]] = line.substr(line.find(',', line.find(',') + 1));
    }
    const std::map<std::string, int> expected = {{"FNV-1a-64@7", 2}, {"FNV-1a-64@8", 2}, {"CRC32", 2}};
    EXPECT_EQ(rows, expected) << r.out;
    EXPECT_NE(figures["FNV-1a-64@7"], figures["FNV-1a-64@8"]);
    EXPECT_NE(r.out.find("# hash FNV-1a-64@7: plugin "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", seed 8\n"), std::string::npos) << r.out;
    const size_t across = r.out.find(" across 2 seeds: ");
    ASSERT_NE(across, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(r.out.rfind('\n', across) + 1, 12, "# FNV-1a-64 "), 0) << r.out;
}

// Seeds asked for over a hash that takes none, or over one that says it
// takes a seed but whose values no seed changes: a line on standard error
// before the memory line names them, and each runs once, unseeded. Each
// seeded hash runs under every seed, judged across them.
TEST(LabProgram, SeedsOverAHashThatTakesNoneAreSaidAndItRunsOnce)
{
    const std::string ignored = std::string(FAULTY_PLUGIN) + ":seed_ignored";
    const std::string no_seed = "leaptrail-lab: CRC32 takes no seed: it runs once, unseeded";
    struct seed_case {
        std::vector<std::string> args;
        std::vector<std::string> said;    // on standard error before the memory line
        std::multiset<std::string> rows;  // the hash of each row at the last look
        std::set<std::string> across;     // the hashes judged across their seeds
    };
    std::vector<seed_case> cases = {
        {{"--hash", "CRC32,FNV-1a", "--seeds", "2"},
         {"leaptrail-lab: CRC32 and FNV-1a take no seed: they run once, unseeded"},
         {"CRC32", "FNV-1a"},
         {}},
        {{"--hash", "CRC32", "--seed", "5"}, {"leaptrail-lab: CRC32 takes no seed: it runs unseeded"}, {"CRC32"}, {}},
        // One seed, the default one: no seed was asked for.
        {{"--hash", "CRC32", "--seeds", "1"}, {}, {"CRC32"}, {}},
        {{"--plugin", EXAMPLE_PLUGIN, "--hash", "CRC32", "--seeds", "2", "--seed", "7"},
         {no_seed},
         {"FNV-1a-64@7", "FNV-1a-64@8", "CRC32"},
         {"FNV-1a-64"}},
        {{"--plugin", ignored, "--seeds", "3", "--seed", "7"},
         {"leaptrail-lab: Seed-ignored says it takes a seed, but gives the same values under seeds 7 to 9: it runs "
          "once, unseeded"},
         {"Seed-ignored"},
         {}},
        // Under one seed, it is tried under the next one too.
        {{"--plugin", ignored, "--plugin", EXAMPLE_PLUGIN, "--hash", "FNV-1a", "--seed", "7"},
         {"leaptrail-lab: FNV-1a takes no seed: it runs unseeded",
          "leaptrail-lab: Seed-ignored says it takes a seed, but gives the same values under seeds 7 and 8: it runs "
          "unseeded"},
         {"FNV-1a", "Seed-ignored", "FNV-1a-64"},
         {}},
    };
    // The seeded 32-bit entries, two at a time: each run's counts take 2 GiB
    // a hash and seed.
    if (LAB_FOUND_XXHASH && LAB_FOUND_MURMURHASH && LAB_FOUND_SODIUM) {
        cases.push_back({{"--hash", "XXH32,CRC32,MurmurHash3_x86_32", "--seeds", "2"},
                         {no_seed},
                         {"XXH32@0", "XXH32@1", "CRC32", "MurmurHash3_x86_32@0", "MurmurHash3_x86_32@1"},
                         {"XXH32", "MurmurHash3_x86_32"}});
        cases.push_back({{"--hash", "XXH3,CRC32,SipHash-2-4", "--seeds", "2"},
                         {no_seed},
                         {"XXH3@0", "XXH3@1", "CRC32", "SipHash-2-4@0", "SipHash-2-4@1"},
                         {"XXH3", "SipHash-2-4"}});
    }
    const std::regex across_line(
        R"(# (\S+) +across (\d+) seeds: (in)?distinguishable from an ideal random hash \(flagged under (\d+) of (\d+) )"
        R"(seeds; most extreme: (\S+)@\d+, p = \S+\))");
    for (const seed_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--bits", "10", "--every", "10000", "--format", "csv", "a8", "20000"});
        std::string command;
        for (const auto& a : args) command += a + " ";
        SCOPED_TRACE(command);
        const program_run r = run_program(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The lines, then the memory the run takes (and that of the spectrum
        // of a wide hash above 32 bits, before and after the counts, and its
        // readings where the memory free at the start holds fewer keys).
        std::vector<std::string> err = lines_of(r.err);
        ASSERT_GT(err.size(), c.said.size()) << r.err;
        EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + c.said.size()), c.said) << r.err;
        EXPECT_EQ(err[c.said.size()].rfind("leaptrail-lab: taking ", 0), 0u) << r.err;
        for (size_t i = c.said.size() + 1; i < err.size(); ++i)
            EXPECT_TRUE(err[i].rfind("leaptrail-lab: and for the spectrum above 32 bits ", 0) == 0 ||
                        err[i].rfind("leaptrail-lab: the spectrum above 32 bits keeps ", 0) == 0 ||
                        std::regex_match(err[i], std::regex(R"(leaptrail-lab: reading \d+ of \d+ of the tours)")))
                << r.err;
        std::multiset<std::string> rows;
        std::map<std::string, std::set<std::string>> figures;  // of each family: its last rows, after the name
        std::set<std::string> across;
        for (const std::string& line : lines_of(r.out)) {
            std::smatch m;
            if (std::regex_match(line, m, across_line)) {
                across.insert(m[1].str());
                EXPECT_EQ(m[2].str(), "2") << line;
                EXPECT_EQ(m[5].str(), "2") << line;
                EXPECT_EQ(m[6].str(), m[1].str()) << line;
                continue;
            }
            if (line.rfind("# hash Seed-ignored: ", 0) == 0) {
                EXPECT_EQ(line.find(", seed"), std::string::npos) << line;
                EXPECT_NE(line.find(", its values alike under every seed tried"), std::string::npos) << line;
            }
            if (line.empty() || line[0] == '#' || line.rfind("tours,", 0) == 0) continue;
            const auto fields = split(line, ',');
            if (number(fields.at(0)) != 20000) continue;
            rows.insert(fields.at(1));
            const size_t at = fields[1].find('@');
            if (at != std::string::npos)
                figures[fields[1].substr(0, at)].insert(line.substr(line.find(',', line.find(',') + 1)));
        }
        EXPECT_EQ(rows, c.rows) << r.out;
        EXPECT_EQ(across, c.across) << r.out;
        // Each seed its own figures.
        for (const std::string& family : c.across) EXPECT_EQ(figures[family].size(), 2u) << family << "\n" << r.out;
    }
}

// A failure far past the smallest double is still ranked: its p as a power
// of ten from -log2 p, exact; and the verdict names the first look that
// would have flagged it.
TEST(LabProgram, FailuresAreRankedAndFlaggedFromTheirFirstLook)
{
    const std::vector<std::string> args = {"--hash", "CRC32,FNV1A_Velmora", "--bits", "16", "--every", "250000", "a8",
                                           "1000000"};
    std::vector<std::string> table = args, json = args;
    json.insert(json.begin(), {"--format", "json"});
    const program_run t = run_program(table), j = run_program(json);
    ASSERT_EQ(t.status, 0) << t.err;
    ASSERT_EQ(j.status, 0) << j.err;
    const auto doc = nlohmann::json::parse(j.out);
    std::map<std::string, double> surprise;
    for (const auto& v : doc.at("verdicts")) {
        EXPECT_TRUE(v.at("distinguishable").get<bool>()) << v;
        EXPECT_EQ(v.at("first_flag_tours"), 250000) << v;
        surprise[v.at("hash")] = v.at("log2p").get<double>();
    }
    // Both far past 2^-1022, and not alike: CRC32's neighbour repeats
    // are many times FNV1A_Velmora's.
    EXPECT_GT(surprise["FNV1A_Velmora"], 1022);
    EXPECT_GT(surprise["CRC32"], 10 * surprise["FNV1A_Velmora"]);
    for (const std::string& line : lines_of(t.out))
        if (line.find("distinguishable from an ideal random hash:") != std::string::npos) {
            EXPECT_NE(line.find(", corrected p = 10^-"), std::string::npos) << line;
            EXPECT_NE(line.find(", flagged from 250,000 tours; raw p = 10^-"), std::string::npos) << line;
            EXPECT_NE(line.find("% XOR repeats, "), std::string::npos) << line;
        }
}

// One bit of a 64-bit value that is 1 a little more often than not is a
// bias of the 8-bit windows that hold it, which nothing else here sees:
// the window figure decides, at one of those windows; a catalog hash on the
// same tours is not flagged.
TEST(LabProgram, ABiasedBitIsFlaggedByItsWindows)
{
    if (!LAB_FOUND_XXHASH) GTEST_SKIP() << "libxxhash was not found at configure time: no XXH64 to set beside it";
    const program_run r = run_program({"--plugin", std::string(FAULTY_PLUGIN) + ":leaning_bit_40", "--hash", "XXH64",
                                       "--bits", "16", "--every", "500000", "--format", "json", "a8", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> verdicts;
    for (const auto& v : doc.at("verdicts")) verdicts[v.at("hash")] = v;
    ASSERT_EQ(verdicts.size(), 2u);
    const auto& leaning = verdicts["Leaning-bit-40"];
    EXPECT_TRUE(leaning.at("distinguishable").get<bool>()) << leaning;
    EXPECT_EQ(leaning.at("figure"), "window8") << leaning;
    EXPECT_EQ(leaning.at("expected"), 255);
    EXPECT_FALSE(verdicts["XXH64"].at("distinguishable").get<bool>()) << verdicts["XXH64"];
    for (const auto& report : doc.at("reports")) {
        // 1,000,000 / 16 samples at the last look, and a window of bit 40.
        if (report.at("hash") != "Leaning-bit-40" || report.at("tours") != 1000000) continue;
        const int at = report.at("window8_offset");
        EXPECT_GE(at, 33);
        EXPECT_LE(at, 40);
        EXPECT_TRUE(report.at("window8_xors_offset").is_number_integer());
    }
}

// A 64-bit hash whose top, or bottom, 40 bits repeat 16 times as often as
// an ideal hash's in a quarter of its values: no 32-bit window, no 8-bit
// one and no slot sees it; the spectrum above 32 bits flags it, at its
// widths from 33 to 40, within a million tours.
TEST(LabProgram, AHashWeakInFortyBitsIsFlaggedByItsSpectrum)
{
    const program_run r = run_program({"--plugin", std::string(FAULTY_PLUGIN) + ":weak_top_40", "--plugin",
                                       std::string(FAULTY_PLUGIN) + ":weak_bottom_40", "--bits", "16", "--every",
                                       "250000", "--format", "json", "a8", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> verdicts;
    for (const auto& v : doc.at("verdicts")) verdicts[v.at("hash")] = v;
    const std::pair<const char*, const char*> cases[] = {{"Weak-top-40", "spectrum_top_wide"},
                                                         {"Weak-bottom-40", "spectrum_bottom_wide"}};
    for (const auto& [hash, figure] : cases) {
        SCOPED_TRACE(hash);
        const auto& v = verdicts[hash];
        EXPECT_TRUE(v.at("distinguishable").get<bool>()) << v;
        EXPECT_EQ(v.at("figure"), figure) << v;
        EXPECT_NE(v.at("effect").get<std::string>().find(std::string(std::strstr(figure, "top") ? "top" : "bottom")),
                  std::string::npos)
            << v;
        // The figures of the reports, all that a run without the second
        // reading had, stand within chance.
        for (const auto& report : doc.at("reports")) {
            if (report.at("hash") != hash) continue;
            for (const auto& f : report.at("figures")) {
                if (f.at("applicable").get<bool>()) {
                    EXPECT_LT(f.at("log2p").get<double>(), 16) << f;
                }
            }
        }
        // Its worst width lies among those made weak.
        bool found = false;
        for (const auto& row : doc.at("full_width")) {
            if (row.at("hash") != hash || row.at("tours") != 1000000) continue;
            for (const auto& f : row.at("figures"))
                if (f.at("figure") == figure) {
                    found = true;
                    EXPECT_GE(f.at("width").get<int>(), 33) << f;
                    EXPECT_LE(f.at("width").get<int>(), 40) << f;
                }
        }
        EXPECT_TRUE(found);
    }
}

// A memory cap that cannot hold the counts and the search: one line naming
// the least cap that can, status 2, before anything is printed; a cap that
// is no number, or below 1, is refused as bad input.
TEST(LabProgram, AMemoryCapTooSmallNamesTheLeastThatWorks)
{
    const program_run r = run_program(
        {"--plugin", std::string(FAULTY_PLUGIN) + ":weak_top_40", "--memory", "2", "--bits", "16", "a8", "1000"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(lines[0], found, std::regex(R"(the least that works is --memory (\d+)$)"));
        return found;
    }();
    ASSERT_FALSE(m.empty()) << lines[0];
    // The counts of a wide hash alone take 4 GiB and more.
    EXPECT_GE(std::stoi(m[1].str()), 5) << lines[0];
    for (const char* cap : {"0", "-3", "lots"}) {
        SCOPED_TRACE(cap);
        const program_run bad = run_program({"--memory", cap, "a8", "1000"});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(lines_of(bad.err).size(), 1u) << bad.err;
    }
}
