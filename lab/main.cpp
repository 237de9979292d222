// leaptrail-lab: any hash through the stream of knight's tours, with its
// figures beside an ideal random hash's and a verdict.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "catalog.h"
#include "catalog_list.h"
#include "count_text.h"
#include "engine.h"
#include "numtext.h"
#include "output.h"
#include "progress.h"
#include "remembered.h"
#include "search.h"
#include "shown_text.h"
#include "speed.h"
#include "squares.h"
#include "stats.h"
#include "tour_stream.h"
#include "wide_spectrum.h"

namespace {

// The tours listed for each deepest slot.
constexpr size_t DEEPEST_SHOWN = 100;

constexpr int BITS_MIN = 8, BITS_MAX = 30;

// The search's blocks the queue holds at most, about 20 million tours:
// enough for the search to go on while the first touches of the counts'
// pages hold the counts up at the start.
constexpr size_t QUEUE_BYTES = size_t{256} << 20;
constexpr int THREADS_MAX = 1024;

[[noreturn]] void bad_input(const std::string& line, int status = 2)
{
    // The line may echo what was given: it stays one line.
    std::fprintf(stderr, "leaptrail-lab: %s\n", shown(line).c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

std::string grouped(uint64_t v)
{
    char buf[FIELD_BUFFER];
    return group_trimmed(v, buf, 10);
}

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

extern "C" void on_signal(int s) { stop_signal = s; }

void catch_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Ends the run as a write to the gone reader would: by SIGPIPE, or where
// that is ignored, with the write error and status 74.
[[noreturn]] void end_for_gone_reader()
{
    std::raise(SIGPIPE);
    bad_input(std::string("write error: ") + std::strerror(EPIPE), 74);
}

// While the tours are read again, nothing is written for a long time: a
// thread looks for a gone reader meanwhile, as the progress calls do while
// the reports are made.
class reader_watch {
public:
    reader_watch()
        : watch_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  if (reader_gone(stdout)) end_for_gone_reader();
                  woken_.wait_for(lock, std::chrono::milliseconds(200));
              }
          })
    {
    }
    reader_watch(const reader_watch&) = delete;
    reader_watch& operator=(const reader_watch&) = delete;
    ~reader_watch()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        watch_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread watch_;  // last, so that it starts once the rest is made
};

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

// A run's arguments, checked.
struct lab_run {
    int square = 0;
    uint64_t tours = 0;
    out_format format = out_format::table;
    double level = 0.01;
    run_setup setup;
};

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

size_t mib_of(size_t bytes) { return (bytes + (size_t{1} << 20) - 1) >> 20; }

// What the search takes beside the counts: its own remembered states, or
// those its workers share and what each of them has of its own.
std::string search_memory(int workers)
{
    constexpr size_t MIB = size_t{1} << 20;
    if (workers == 0) return grouped(remembered::own_states::bytes() / MIB) + " MiB of remembered states";
    return grouped(remembered::shared_states::bytes() / MIB) + " MiB of remembered states that its " +
           std::to_string(workers) + " worker threads share (and about " +
           grouped(mib_of(tour_search<remembered::shared_view>::bytes())) + " MiB of each one's own)";
}

constexpr size_t MIB = size_t{1} << 20, GIB = size_t{1} << 30;

// The memory a run may take: as asked, or what the system has available.
size_t memory_cap(const lab_options& o)
{
    if (o.memory_given) return static_cast<size_t>(o.memory_gib) * GIB;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
        std::fclose(f);
        if (kib > 0) return static_cast<size_t>(kib) * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(size) : SIZE_MAX;
}

// The keys an ideal hash's family keeps for the spectrum above 32 bits: n
// keys less those alone in their window.
double ideal_kept(double n) { return n <= 1 ? 0 : -n * std::expm1((n - 1) * std::log1p(-1 / 4294967296.0)); }

// Bytes of keys the spectrum above 32 bits keeps for an ideal hash, over
// every wide hash of the run.
size_t ideal_kept_bytes(const run_setup& setup, uint64_t tours)
{
    double bytes = 0;
    const auto n = static_cast<double>(tours);
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) bytes += 2 * (ideal_kept(n) + ideal_kept(n - 1)) * static_cast<double>(kept_bytes(e.width));
    return static_cast<size_t>(bytes);
}

// What a thread of the second reading holds besides the keys: a chunk begun
// for each family and bucket of each wide hash, and its counts by look.
size_t reading_slack(const run_setup& setup, uint64_t tours, int threads)
{
    const uint64_t looks = tours / setup.every + 2;
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32)
            bytes += FAMILIES * (64 * 1024 * kept_bytes(e.width) + looks * wide_widths(e.width).size() * 8);
    return bytes * static_cast<size_t>(std::max(1, threads) + 1);
}

// The memory of the run, said before it is taken.
void say_memory(const run_setup& setup, const thread_plan& plan, uint64_t tours, size_t cap, size_t reading_budget)
{
    size_t wide = 0;
    for (const hash_entry& e : setup.hashes) wide += e.width != 32;
    // A 32-bit hash's two orders of its value, a wider one's two windows
    // and the sets of those that repeated.
    constexpr int SETS = hash_counts::VALUES | hash_counts::NEIGHBOURS;
    const size_t narrow = hash_counts::bytes_needed(setup.bits, hash_counts::ALL) +
                          hash_counts::bytes_needed(setup.bits, SETS | hash_counts::REVERSED);
    const size_t wider = hash_counts::bytes_needed(setup.bits, SETS | hash_counts::LOW) +
                         hash_counts::bytes_needed(setup.bits, SETS | hash_counts::HIGH) +
                         2 * hash_counts::REPEATED_BYTES;
    std::string each;
    if (wide < setup.hashes.size()) each = grouped(mib_of(narrow)) + " MiB a 32-bit hash";
    if (wide > 0) each += (each.empty() ? "" : ", ") + grouped(mib_of(wider)) + " MiB a wider one";
    std::fprintf(stderr,
                 "leaptrail-lab: taking %s MiB for %zu hash%s at %d bits (%s), beside the search's %s and up to %s "
                 "MiB of tours in flight\n",
                 grouped(mib_of(memory_needed(setup) + repeated_needed(setup))).c_str(), setup.hashes.size(),
                 setup.hashes.size() == 1 ? "" : "es", setup.bits, each.c_str(),
                 search_memory(plan.search_workers).c_str(), grouped(mib_of(setup.queue_bytes)).c_str());
    if (wide > 0) {
        const size_t ideal = ideal_kept_bytes(setup, tours);
        const reading_plan p = plan_reading(ideal, reading_budget);
        std::fprintf(stderr,
                     "leaptrail-lab: and for the spectrum above 32 bits of %zu wide hash%s, %s MiB of the windows "
                     "that repeated (among the above), then a second reading of the tours, the counts let go, "
                     "keeping about %s MiB of keys for an ideal hash over these tours: %d reading%s of the tours "
                     "within the %s MiB the run may take\n",
                     wide, wide == 1 ? "" : "es", grouped(mib_of(repeated_needed(setup))).c_str(),
                     grouped(mib_of(ideal)).c_str(), p.ranges, p.ranges == 1 ? "" : "s", grouped(cap / MIB).c_str());
    }
}

// The zeroed memory of the counts, on huge pages where the system allows:
// counts at random places in GiBs wait on page-table walks without them,
// and a million tours touch every page of a seen set. Null if refused.
uint8_t* map_counts(size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(memory);
}

provenance provenance_of(int argc, char** argv, const lab_options& o, const lab_run& r)
{
    provenance p;
    p.command = command_line(argc, argv);
    p.square = {file_letter(r.square), rank_digit(r.square)};
    p.tours = r.tours;
    p.bits = r.setup.bits;
    p.every = r.setup.every;
    p.key = o.key_text;
    p.level = r.level;
    p.memory = memory_needed(r.setup);
    for (const hash_entry& e : r.setup.hashes) p.hashes.emplace_back(e.name, e.origin);
    return p;
}

// The looks of a run, judged as they come: one list per hash.
struct judged_looks {
    std::vector<std::vector<std::vector<judged>>> of;  // hash, look, figure
    std::vector<uint64_t> tours;                       // of each look
    report_looks last;                                 // the last report's looks
};

// Counts the stream's tours, each report judged and written as it comes.
run_result count_tours(lab_engine& engine, tour_stream& stream, uint64_t tours, run_output& out, judged_looks& looks)
{
    progress_line progress(tours);
    run_result result = engine.run(
        stream,
        [&](const report_looks& r) {
            std::vector<std::vector<judged>> figures;
            for (size_t h = 0; h < r.size(); ++h) {
                figures.push_back(judge(r[h]));
                looks.of[h].push_back(figures.back());
            }
            looks.tours.push_back(r.front().tours);
            looks.last = r;
            progress.before_report();
            out.report(r, figures);
            progress.after_report();
        },
        [&](uint64_t done) {
            if (reader_gone(stdout)) {
                progress.clear();
                end_for_gone_reader();
            }
            progress.show(done);
        });
    progress.clear();
    return result;
}

// The tours of each hash's deepest slot, from a second stream.
void list_deepest(const std::vector<std::pair<uint32_t, uint64_t>>& d, const run_setup& setup, tour_stream& second,
                  uint64_t tours, run_output& out)
{
    std::vector<uint32_t> slots;
    slots.reserve(d.size());
    for (const auto& [slot, count] : d) slots.push_back(slot);
    const auto found = find_deepest(setup, second, tours, slots, DEEPEST_SHOWN);
    if (stop_signal) return;
    std::vector<deepest_slot> shown;
    for (size_t h = 0; h < d.size(); ++h) shown.push_back({setup.hashes[h].name, d[h].first, d[h].second, found[h]});
    out.deepest(shown);
}

// Each hash run under several seeds, judged across them.
std::vector<seed_verdict> across_seeds(const std::vector<hash_entry>& hashes, const std::vector<verdict>& verdicts,
                                       double level)
{
    std::vector<seed_verdict> out;
    for (size_t h = 0; h < verdicts.size(); ++h) {
        if (hashes[h].family.empty()) continue;
        auto it =
            std::find_if(out.begin(), out.end(), [&](const seed_verdict& v) { return v.hash == hashes[h].family; });
        if (it == out.end()) it = out.insert(out.end(), seed_verdict{hashes[h].family, 0, 0, false, "", 1, -1});
        ++it->seeds;
        it->flagged += verdicts[h].distinguishable;
        if (verdicts[h].surprise > it->surprise) {
            it->surprise = verdicts[h].surprise;
            it->most_extreme = hashes[h].name;
        }
    }
    // Ranked by -log2 p, which holds however small p is.
    for (seed_verdict& v : out) {
        v.surprise = std::max(0.0, v.surprise - std::log2(static_cast<double>(v.seeds)));
        v.p = std::exp2(-v.surprise);
        v.distinguishable = v.surprise >= -std::log2(level);
    }
    return out;
}

bool has_wide(const run_setup& setup)
{
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) return true;
    return false;
}

// The wide hashes' spectra above 32 bits at every look, their whole values
// among them, from a second reading of the tours (or as many as the memory
// needs, each keeping one range of the windows): added to each look's
// figures, so that the verdict weighs them too, and written out. A signal
// stops the reading.
void wide_figures(const lab_engine& engine, const run_setup& setup,
                  const std::function<std::unique_ptr<tour_stream>()>& again, uint64_t tours, int threads,
                  int all_threads, size_t budget, judged_looks& looks, run_output& out)
{
    const std::vector<wide_reading> hashes = engine.wide_readings();
    const std::vector<size_t>& at = engine.wide_hashes();
    // The keys kept, exactly, from the counts: the ranges are set before
    // the first reading.
    size_t bytes = 0;
    uint64_t keys = 0;
    constexpr size_t AT_32 = SPECTRUM_WIDTHS - 1;
    for (size_t w = 0; w < hashes.size(); ++w)
        for (int f = 0; f < FAMILIES; ++f) {
            const uint64_t k = kept_keys(looks.last[at[w]].spectrum[f][AT_32], hashes[w].repeated[f]);
            keys += k;
            bytes += k * kept_bytes(hashes[w].entry.width);
        }
    reading_plan plan = plan_reading(bytes, budget);
    plan.keys = keys;
    std::fprintf(stderr,
                 "leaptrail-lab: the spectrum above 32 bits keeps %s keys (%s MiB): %d reading%s of the tours, "
                 "each keeping one range of the windows\n",
                 grouped(keys).c_str(), grouped(mib_of(bytes)).c_str(), plan.ranges, plan.ranges == 1 ? "" : "s");
    const std::vector<wide_counts> found =
        read_wide_spectra(hashes, setup.key, again, tours, looks.tours, plan, threads, all_threads, [&](int r) {
            if (plan.ranges > 1)
                std::fprintf(stderr, "leaptrail-lab: reading %d of %d of the tours\n", r + 1, plan.ranges);
        });
    if (stop_signal) return;
    std::vector<full_width_row> rows;
    for (size_t i = 0; i < looks.tours.size(); ++i)
        for (size_t w = 0; w < hashes.size(); ++w) {
            const size_t h = at[w];
            look l;
            l.tours = looks.tours[i];
            l.bits = setup.bits;
            l.width = setup.hashes[h].width;
            for (int f = 0; f < FAMILIES; ++f) l.wide_spectrum[f] = found[w][f][i];
            // The whole value is the widest width, at either end.
            l.collisions_full = l.wide_spectrum[VALUES_TOP].back();
            l.neighbours_full = l.wide_spectrum[XORS_TOP].back();
            l.full_known = true;
            full_width_row row{h, l.width, l.tours, l.collisions_full, l.neighbours_full, judge_full(l), l};
            for (const judged& j : row.figures) looks.of[h][i].push_back(j);
            rows.push_back(std::move(row));
        }
    out.full_width(rows, {});
}

// What stopped a run that had begun, in one line.
std::string failure_line(const std::exception_ptr& failure, size_t run_bytes)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        if (run_bytes == 0) return "the system refused memory this run needs";
        return "the system refused memory this run needs (about " + grouped(mib_of(run_bytes)) + " MiB in all)";
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_unavailable_try_again)
            return "the system refused a thread this run needs: " + std::string(e.what());
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the run failed";
    }
}

// Every byte the run takes: the counts, the search's states and the
// blocks in flight.
size_t run_bytes(const run_setup& setup, const thread_plan& plan)
{
    const size_t search = plan.search_workers == 0
                              ? remembered::own_states::bytes()
                              : remembered::shared_states::bytes() + static_cast<size_t>(plan.search_workers) *
                                                                         tour_search<remembered::shared_view>::bytes();
    return memory_needed(setup) + repeated_needed(setup) + search + setup.queue_bytes;
}

// Ends a run cut short: the output whole, marked as stopped, and for a
// failure one line on standard error and status 1; for a signal its status.
int end_cut_short(run_output& out, run_end e)
{
    e.interrupted = true;
    out.end(e);
    if (e.failure.empty()) return 128 + stop_signal;
    bad_input(e.failure, 1);
}

// The whole run; main only catches what escapes it.
int run_lab(int argc, char** argv)
{
    lab_options o;
    if (const int status = read_command_line(argc, argv, o); status >= 0) return status;
    lab_run r = checked(o);
    run_setup& setup = r.setup;
    const int threads = threads_of(o);
    // The counts, the most of the run's memory, are refused before anything
    // is printed; so is a cap that cannot hold them, with the least that can.
    const size_t cap = memory_cap(o);
    const size_t bytes = memory_needed(setup), kept = repeated_needed(setup);
    if (o.memory_given) {
        const size_t search =
            std::max(remembered::own_states::bytes(),
                     remembered::shared_states::bytes() +
                         static_cast<size_t>(threads) * tour_search<remembered::shared_view>::bytes());
        const size_t least = bytes + kept + search + setup.queue_bytes + reading_slack(setup, r.tours, threads);
        if (least > cap)
            bad_input("--memory " + std::to_string(o.memory_gib) +
                      " GiB cannot hold this run: its counts and search take " + grouped(mib_of(least)) +
                      " MiB; the least that works is --memory " + std::to_string((least + GIB - 1) / GIB));
    }
    uint8_t* memory = map_counts(bytes);
    uint8_t* repeated = kept > 0 ? map_counts(kept) : nullptr;
    if (!memory || (kept > 0 && !repeated))
        bad_input("the system refused the " + grouped(mib_of(bytes + kept)) + " MiB of counts this run needs", 1);
    catch_signals();
    // Each hash timed alone first, for the provenance and the plan: a slow
    // plugin's timing may take a while, and a signal meanwhile still leaves
    // a whole document.
    provenance p = provenance_of(argc, argv, o, r);
    p.alone = time_alone(setup.hashes, setup.key);
    run_output out(r.format, stdout, std::move(p));
    out.begin();
    if (stop_signal) return end_cut_short(out, {});
    std::vector<double> hash_ns;
    for (size_t h = 0; h < setup.hashes.size(); ++h)
        hash_ns.push_back(hash_cost_ns(setup.hashes[h], setup.key, out.alone()[h].ns_per_key));
    const thread_plan plan = plan_threads(threads, hash_ns);
    setup.workers = plan.workers;
    setup.parts = plan.parts;
    // As many threads as the run has take the pages first: the system backs
    // them about as much sooner as more threads ask (a billion tours of two
    // hashes 15.37 s against 16.44, a million of the default set 0.36
    // against 0.54, on 15 cores). One thread stays on one core.
    setup.page_threads = threads > 1 ? threads : 0;
    // What the second reading may keep: the cap, less what stays (the sets
    // of the windows that repeated, its search and its blocks in flight).
    const size_t stays = kept + remembered::shared_states::bytes() +
                         static_cast<size_t>(threads) * tour_search<remembered::shared_view>::bytes() +
                         2 * setup.queue_bytes + reading_slack(setup, r.tours, threads);
    const size_t budget = cap > stays ? cap - stays : size_t{1} << 20;
    say_memory(setup, plan, r.tours, cap, budget);

    // The streams: a search starts once its first block is asked for.
    const int prefix[1] = {r.square};
    std::unique_ptr<tour_stream> stream, second;
    try {
        stream = plan.search_workers > 0 ? parallel_tours(prefix, 1, r.tours, plan.search_workers)
                 : threads == 1          ? lockstep_tours(prefix, 1, r.tours)
                                         : sequential_tours(prefix, 1, r.tours);
        if (o.deepest) second = sequential_tours(prefix, 1, r.tours);
    } catch (...) {
        run_end e;
        e.failure = failure_line(std::current_exception(), run_bytes(setup, plan));
        return end_cut_short(out, e);
    }

    lab_engine engine(setup, memory, repeated);
    judged_looks looks;
    looks.of.resize(setup.hashes.size());
    run_result result = count_tours(engine, *stream, r.tours, out, looks);
    stream.reset();
    // The counts are let go once read: the second readings need only the
    // deepest slots and the windows that repeated, and the memory the counts
    // held.
    const std::vector<std::pair<uint32_t, uint64_t>> deepest = second ? engine.deepest() : decltype(deepest){};
    munmap(memory, bytes);
    if (!result.interrupted && has_wide(setup)) {
        try {
            const reader_watch watch;
            // The threads split again, for the wide hashes alone: with no
            // counts, the search sets the pace.
            std::vector<double> wide_ns;
            for (size_t h = 0; h < setup.hashes.size(); ++h)
                if (setup.hashes[h].width != 32) wide_ns.push_back(hash_ns[h]);
            const int workers = second_reading_workers(threads, wide_ns);
            const uint64_t tours = result.tours;
            const auto again = [&] {
                return workers > 0 ? parallel_tours(prefix, 1, tours, workers) : sequential_tours(prefix, 1, tours);
            };
            wide_figures(engine, setup, again, tours, std::max(1, threads - workers), threads, budget, looks, out);
        } catch (...) {
            result.failure = std::current_exception();
        }
        result.interrupted = stop_signal != 0 || result.failure;
    }
    if (repeated) munmap(repeated, kept);
    if (second && !result.interrupted) {
        try {
            const reader_watch watch;
            list_deepest(deepest, setup, *second, result.tours, out);
        } catch (...) {
            result.failure = std::current_exception();
        }
        // A signal during the second reading stops the run as during the first.
        result.interrupted = stop_signal != 0 || result.failure;
    }
    second.reset();

    // A run refused before its first report has no looks to judge, nor a
    // speed to give.
    run_end e;
    if (!looks.tours.empty()) e.speeds = engine.speeds();
    for (size_t h = 0; h < setup.hashes.size() && !looks.tours.empty(); ++h)
        e.verdicts.push_back(decide(looks.of[h], looks.tours, r.level));
    e.across_seeds = across_seeds(setup.hashes, e.verdicts, r.level);
    e.tours = result.tours;
    if (result.interrupted) {
        if (result.failure) e.failure = failure_line(result.failure, run_bytes(setup, plan));
        return end_cut_short(out, e);
    }
    out.end(e);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever escapes the run (memory refused while it goes, a thread that
    // cannot start) ends it with one line.
    try {
        return run_lab(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "leaptrail-lab: %s\n", failure_line(std::current_exception(), 0).c_str());
        return 1;
    }
}
