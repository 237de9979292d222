// leaptrail-lab: any hash through the stream of knight's tours, with its
// figures beside an ideal random hash's and a verdict.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog.h"
#include "catalog_list.h"
#include "count_text.h"
#include "engine.h"
#ifdef LEAPTRAIL_MPI
#include "mpi_peers.h"
#endif
#include "output.h"
#include "run.h"
#include "shown_text.h"
#include "squares.h"
#include "stats.h"

namespace {

constexpr int BITS_MIN = 8, BITS_MAX = 30;

// The search's blocks the queue holds at most, about 20 million tours:
// enough for the search to go on while the first touches of the counts'
// pages hold the counts up at the start.
constexpr size_t QUEUE_BYTES = size_t{256} << 20;
constexpr int THREADS_MAX = 1024;

// The command as a shell reads it back: each argument as given, quoted
// where it must be.
std::string command_line(int argc, char** argv)
{
    std::string s;
    for (int i = 0; i < argc; ++i) s += (i ? " " : "") + shell_word(argv[i]);
    return s;
}

void check_bits(int bits)
{
    if (bits < BITS_MIN || bits > BITS_MAX)
        bad_input("--bits must be from " + std::to_string(BITS_MIN) + " to " + std::to_string(BITS_MAX) + "; got " +
                  std::to_string(bits));
}

// --list: a line an entry; with --format json, one document that gives
// each entry's counts at --bits as well.
void list_catalog(const std::string& format, int bits)
{
    if (format == "json") {
        check_bits(bits);
        std::fputs(catalog_json(bits).c_str(), stdout);
    } else {
        print_catalog(stdout);
    }
    check_output(stdout);
}

// What the command line says, as given.
struct lab_options {
    std::vector<std::string> hash_names, plugins;
    std::string square_text, tours_text, every_text = "1000000", format_text = "table", key_text = "text";
    int bits = 27, threads = 0, memory_gib = 0;
    bool threads_given = false, memory_given = false;
    std::string level_text = "0.01";
    std::string seed_text = "0", seeds_text = "1";
    bool seed_given = false, seeds_given = false;
    bool list = false, deepest = false;
};

// Help and version go through standard output like the rest, so that a
// failed write of them is told and ends with status 74.
int help_exit(const CLI::App& app, const CLI::Error& e)
{
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    std::fputs(out.str().c_str(), stdout);
    check_output(stdout);
    std::fputs(err.str().c_str(), stderr);
    return status;
}

// Reads the command line into o; the status to end with at once (help,
// version, --list, bad syntax), or -1 to go on with the run.
int read_command_line(int argc, char** argv, lab_options& o)
{
    CLI::App app{
        "Puts hash functions through the open knight's tours from SQUARE, in Leaptrail's order, and "
        "judges each against an ideal random hash.",
        "leaptrail-lab"};
    app.add_option("--hash", o.hash_names, "Hash to run (repeat, or a comma list); default: " + default_names())
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_flag("--list", o.list, "List the catalog and exit");
    app.add_option("--plugin", o.plugins,
                   "A hash of your own: uint32_t SYMBOL(const void*, size_t) in FILE.so (repeat, or a comma list)")
        ->type_name("FILE.so[:SYMBOL]")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--bits", o.bits, "Slot-table bits, 8 to 30")->capture_default_str();
    app.add_option("--every", o.every_text, "Tours between two reports")->capture_default_str();
    app.add_option("--format", o.format_text, "table, csv, json or report")->capture_default_str();
    app.add_option("--key", o.key_text, "text, squares or moves")->capture_default_str();
    app.add_option("--threads", o.threads,
                   "Threads in all, the search's workers among them (default: the cores this process may use)");
    app.add_option("--level", o.level_text, "False-flag rate of the verdict for an ideal hash")->capture_default_str();
    app.add_option("--seed", o.seed_text, "Seed of every seeded hash: 0 to 2^64-1, decimal or 0x hex")
        ->capture_default_str();
    app.add_option("--seeds", o.seeds_text,
                   "Run each seeded hash under N seeds, from --seed on, as NAME@SEED (1 to 64)")
        ->type_name("N");
    app.add_flag("--deepest", o.deepest, "List the tours of each hash's deepest slot at the end");
    app.add_option("--memory", o.memory_gib,
                   "GiB the run may take; the spectrum above 32 bits reads the tours again as often as it needs "
                   "to stay within it (default: the memory the system has available)")
        ->type_name("GIB");
    app.set_version_flag("--version", "leaptrail-lab " LAB_VERSION ", figures " + std::to_string(FIGURES_VERSION));
    app.add_option("SQUARE", o.square_text, "Start square, such as a8");
    app.add_option("TOURS", o.tours_text, "Tours to hash: 1000000, 1,000,000 or 1e6");
    // An empty --hash= or --plugin= would otherwise take the next argument
    // as its value.
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--hash=", "--plugin="})
            if (std::strcmp(argv[i], option) == 0)
                bad_input(std::string(option, std::strlen(option) - 1) + " needs a value after '='");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return help_exit(app, e);
    } catch (const CLI::CallForVersion& e) {
        return help_exit(app, e);
    } catch (const CLI::ParseError& e) {
        bad_input(e.what());
    }
    o.threads_given = app.count("--threads") > 0;
    o.memory_given = app.count("--memory") > 0;
    o.seed_given = app.count("--seed") > 0;
    o.seeds_given = app.count("--seeds") > 0;
    if (o.list) {
        list_catalog(o.format_text, o.bits);
        return 0;
    }
    return -1;
}

// The hashes asked for, in order: the default set when none is named.
std::vector<hash_entry> hashes_of(const lab_options& o)
{
    std::vector<hash_entry> hashes;
    if (o.hash_names.empty() && o.plugins.empty()) {
        for (const hash_entry& e : catalog())
            if (e.in_default_set) hashes.push_back(e);
    }
    for (const std::string& name : o.hash_names) {
        const hash_entry* e = find_hash(name);
        if (!e) {
            std::string line = "unknown hash '" + name + "'; known: ";
            for (const hash_entry& c : catalog()) {
                if (&c != &catalog().front()) line += ", ";
                line += c.name;
            }
            bad_input(line);
        }
        hashes.push_back(*e);
    }
    for (const std::string& given : o.plugins) {
        hash_entry e;
        std::string error;
        if (!load_plugin(given, e, error)) bad_input("cannot load plugin " + given + ": " + std::move(error));
        hashes.push_back(e);
    }
    // A hash twice would make two runs of one name that no reader can tell
    // apart.
    for (size_t i = 0; i < hashes.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (hashes[i].name == hashes[j].name) bad_input("hash '" + hashes[i].name + "' is given twice");
    return hashes;
}

// A seed: a whole number of 64 bits, decimal or 0x hex, written whole.
uint64_t read_seed(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos || errno == ERANGE || *end != '\0')
        bad_input("--seed must be a whole number from 0 to 18446744073709551615 (or 0x hex); got '" + text + "'");
    return v;
}

constexpr int SEEDS_MAX = 64;

int read_seeds(const std::string& text)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > SEEDS_MAX)
        bad_input("--seeds must be from 1 to " + std::to_string(SEEDS_MAX) + "; got '" + text + "'");
    return std::stoi(text);
}

// Every seeded hash under the run's seed, or under seeds seeds from it on,
// each then named NAME@SEED; the others as they are.
std::vector<hash_entry> with_seeds(const std::vector<hash_entry>& hashes, uint64_t seed, int seeds, bool named)
{
    std::vector<hash_entry> out;
    for (const hash_entry& e : hashes) {
        if (!e.seeded) {
            out.push_back(e);
            continue;
        }
        for (int i = 0; i < seeds; ++i) {
            hash_entry s = e;
            s.seed = seed + static_cast<uint64_t>(i);
            if (named) {
                s.family = s.name;
                s.name += "@" + std::to_string(s.seed);
            }
            s.origin += ", seed " + std::to_string(s.seed);
            out.push_back(std::move(s));
        }
    }
    return out;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names)
{
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// Whether a hash that says it is seeded gives the same values under every
// one of these seeds, on keys of each length a run hands it.
bool ignores_seed(const hash_entry& e, const std::vector<uint64_t>& seeds)
{
    unsigned char key[128];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>("a1b3c5d7"[i % 8] + i / 8);
    for (const size_t length : {size_t{0}, size_t{63}, size_t{64}, size_t{128}}) {
        hash_entry s = e;
        s.seed = seeds.front();
        const hash_value first = value_of(s, key, length);
        for (const uint64_t seed : seeds) {
            s.seed = seed;
            const hash_value v = value_of(s, key, length);
            if (v.low != first.low || v.high != first.high) return false;
        }
    }
    return true;
}

// Where seeds are asked for (more than one, or one given), the lines that
// name the hashes that take none, and those that say they take one but
// whose values none of the run's seeds changes (or the run's seed and the
// next, for one): the latter are run as hashes without a seed.
std::vector<std::string> seed_notes(std::vector<hash_entry>& hashes, uint64_t seed, int seeds)
{
    std::vector<uint64_t> tried;
    for (int i = 0; i < std::max(seeds, 2); ++i) tried.push_back(seed + static_cast<uint64_t>(i));
    std::vector<std::string> unseeded, ignoring;
    for (hash_entry& e : hashes) {
        if (!e.seeded) {
            unseeded.push_back(e.name);
        } else if (ignores_seed(e, tried)) {
            ignoring.push_back(e.name);
            e.seeded = false;
            e.origin += ", its values alike under every seed tried";
        }
    }
    const std::string runs = seeds > 1 ? "once, unseeded" : "unseeded";
    const auto said = [](const std::vector<std::string>& names, const char* of_one, const char* of_more) {
        return listed(names) + (names.size() == 1 ? of_one : of_more);
    };
    const std::string under =
        std::to_string(tried.front()) + (tried.size() == 2 ? " and " : " to ") + std::to_string(tried.back());
    std::vector<std::string> lines;
    if (!unseeded.empty())
        lines.push_back(said(unseeded, " takes no seed: it runs ", " take no seed: they run ") + runs);
    if (!ignoring.empty())
        lines.push_back(said(ignoring, " says it takes a seed, but gives", " say they take a seed, but give") +
                        " the same values under seeds " + under +
                        (ignoring.size() == 1 ? ": it runs " : ": they run ") + runs);
    return lines;
}

// The verdict's level: a number strictly between 0 and 1, written whole;
// a bad one is echoed as given.
double read_level(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !(v > 0 && v < 1))
        bad_input("--level must lie between 0 and 1; got '" + text + "'");
    return v;
}

// Every argument checked before anything is printed; a bad one ends the
// run with its line.
lab_run checked(const lab_options& o)
{
    lab_run r;
    if (o.square_text.empty() || o.tours_text.empty()) bad_input("expected SQUARE TOURS, such as: a8 1000000");
    r.square = parse_square(o.square_text.c_str());
    if (r.square == 0) bad_input("Incorrect board position!", 13);
    const auto tours = read_count(o.tours_text);
    if (!tours)
        bad_input("TOURS must be a positive whole number, such as 1000000, 1,000,000 or 1e6; got '" + o.tours_text +
                  "'");
    r.tours = *tours;
    const auto every = read_count(o.every_text);
    if (!every) bad_input("--every must be a positive whole number of tours; got '" + o.every_text + "'");
    check_bits(o.bits);
    r.level = read_level(o.level_text);
    if (o.format_text == "table") r.format = out_format::table;
    else if (o.format_text == "csv") r.format = out_format::csv;
    else if (o.format_text == "json") r.format = out_format::json;
    else if (o.format_text == "report") r.format = out_format::report;
    else bad_input("--format must be table, csv, json or report; got '" + o.format_text + "'");
    if (o.key_text == "text") r.setup.key = key_kind::text;
    else if (o.key_text == "squares") r.setup.key = key_kind::squares;
    else if (o.key_text == "moves") r.setup.key = key_kind::moves;
    else bad_input("--key must be text, squares or moves; got '" + o.key_text + "'");
    if (o.memory_given && o.memory_gib < 1)
        bad_input("--memory must be at least 1 (GiB); got " + std::to_string(o.memory_gib));
    if (o.threads_given && (o.threads < 1 || o.threads > THREADS_MAX))
        bad_input("--threads must be from 1 to " + std::to_string(THREADS_MAX) + "; got " + std::to_string(o.threads));
    const uint64_t seed = read_seed(o.seed_text);
    const int seeds = read_seeds(o.seeds_text);
    std::vector<hash_entry> hashes = hashes_of(o);
    // Said once every argument is known to be good.
    if (seeds > 1 || o.seed_given)
        for (const std::string& line : seed_notes(hashes, seed, seeds))
            std::fprintf(stderr, "leaptrail-lab: %s\n", shown(line).c_str());
    r.setup.hashes = with_seeds(hashes, seed, seeds, o.seeds_given);
    r.setup.bits = o.bits;
    r.setup.every = *every;
    // The search's blocks are about 13 bytes a tour: a short run's queue
    // need hold no more than the run has, and some room for blocks cut short.
    r.setup.queue_bytes = static_cast<size_t>(std::min<uint64_t>(QUEUE_BYTES, r.tours * 16));
    return r;
}

// The threads of the run: those asked for, or the cores this process may
// run on (taskset, cgroups), not all the machine has.
int threads_of(const lab_options& o)
{
    if (o.threads_given) return o.threads;
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0
               ? std::max(1, CPU_COUNT(&cpus))
               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Of a run spread over processes, every process reads the command line;
// the first says what it finds. The others write nothing on standard
// output, and on standard error only what stops them.
class quiet_while_read {
public:
    explicit quiet_while_read(const run_peers* peers) : on_(peers && !peers->writes())
    {
        if (!on_) return;
        std::fflush(nullptr);
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(1);
        saved_ = dup(STDERR_FILENO);
        const int none = open("/dev/null", O_WRONLY);
        if (saved_ < 0 || none < 0 || dup2(none, STDERR_FILENO) < 0) std::_Exit(1);
        close(none);
    }
    ~quiet_while_read()
    {
        if (!on_) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    quiet_while_read(const quiet_while_read&) = delete;
    quiet_while_read& operator=(const quiet_while_read&) = delete;

private:
    bool on_;
    int saved_ = -1;
};

// The run the command line asks for, with its status.
int lab_main(int argc, char** argv, run_peers* peers)
{
    lab_options o;
    lab_run r;
    {
        const quiet_while_read quiet(peers);
        if (const int status = read_command_line(argc, argv, o); status >= 0) return status;
        r = checked(o);
    }
    r.peers = peers;
    r.setup.peers = peers;
    r.command = command_line(argc, argv);
    r.key_text = o.key_text;
    r.threads = threads_of(o);
    r.memory_given = o.memory_given;
    r.memory_gib = o.memory_gib;
    r.deepest = o.deepest;
    return run_lab(r);
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever escapes the run (memory refused while it goes, a thread that
    // cannot start) ends it with one line.
    try {
#ifdef LEAPTRAIL_MPI
        // Started by an MPI launcher, the process is one of a run spread
        // over many; started alone, it is the whole run, and MPI is never
        // started.
        std::unique_ptr<mpi_peers> peers;
        if (std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMIX_RANK") || std::getenv("PMI_SIZE")) {
            peers = std::make_unique<mpi_peers>(argc, argv);
            name_failures("process " + std::to_string(peers->rank()) + " of " + std::to_string(peers->ranks()) +
                              " on " + peers->host(),
                          peers->writes());
        }
        return lab_main(argc, argv, peers.get());
#else
        return lab_main(argc, argv, nullptr);
#endif
    } catch (...) {
        std::fprintf(stderr, "leaptrail-lab: %s\n", failure_line(std::current_exception(), 0).c_str());
        return 1;
    }
}