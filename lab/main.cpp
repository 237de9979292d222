// leaptrail-lab: any hash through the stream of knight's tours, with its
// figures beside an ideal random hash's and a verdict.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "catalog.h"
#include "count_text.h"
#include "early_blocks.h"
#include "engine.h"
#include "numtext.h"
#include "output.h"
#include "remembered.h"
#include "search.h"
#include "squares.h"
#include "stats.h"

namespace {

// The tours listed for each deepest slot.
constexpr size_t DEEPEST_SHOWN = 100;

constexpr int BITS_MIN = 8, BITS_MAX = 30;

// From this many tours on a run touches every page of its counts.
constexpr uint64_t LONG_RUN = uint64_t{1} << 22;
constexpr int THREADS_MAX = 1024;

[[noreturn]] void bad_input(const std::string& line, int status = 2)
{
    std::fprintf(stderr, "leaptrail-lab: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

std::string grouped(uint64_t v)
{
    char buf[FIELD_BUFFER];
    return group_trimmed(v, buf, 10);
}

std::string command_line(int argc, char** argv)
{
    std::string s;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.empty() || a.find_first_of(" \t\"'\\$") != std::string::npos) {
            std::string q = "'";
            for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            a = q + "'";
        }
        s += (i ? " " : "") + a;
    }
    return s;
}

// What the search takes beside the counts: its own remembered states, or
// those its workers share and what each of them has of its own.
std::string search_memory(int workers)
{
    constexpr size_t MIB = size_t{1} << 20;
    if (workers == 0) return grouped(remembered::own_states::bytes() / MIB) + " MiB of remembered states";
    return grouped(remembered::shared_states::bytes() / MIB) + " MiB of remembered states that its " +
           std::to_string(workers) + " worker threads share (and about " +
           grouped((tour_search<remembered::shared_view>::bytes() + MIB - 1) / MIB) + " MiB of each one's own)";
}

void list_catalog()
{
    for (const hash_entry& e : catalog())
        std::printf("%-20s %s%s; test vector %s\n", e.name.c_str(), e.origin.c_str(), e.by_default ? "; default" : "",
                    vectors_pass(e) ? "passes" : "FAILS");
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

// On a terminal, one line on standard error, written over itself.
struct progress_line {
    bool on = isatty(STDERR_FILENO) != 0;
    uint64_t total = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;

    void show(uint64_t done)
    {
        if (!on) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0;
        const auto l = static_cast<unsigned long long>(left);
        std::fprintf(stderr, "\r%s of %s tours, %.2f M tours/s, %llu:%02llu:%02llu left \x1b[K", grouped(done).c_str(),
                     grouped(total).c_str(), rate / 1e6, l / 3600, l / 60 % 60, l % 60);
        std::fflush(stderr);
        shown = true;
    }
    void clear() const
    {
        if (!shown) return;
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
    }
};

// The whole run; main only catches what escapes it.
int run_lab(int argc, char** argv)
{
    CLI::App app{
        "Puts hash functions through the open knight's tours from SQUARE, in Leaptrail's order, and "
        "judges each against an ideal random hash.",
        "leaptrail-lab"};
    std::vector<std::string> hash_names, plugins;
    std::string square_text, tours_text, every_text = "1000000", format_text = "table", key_text = "text";
    int bits = 27, threads = 0;
    double level = 0.01;
    bool list = false, deepest = false;
    app.add_option("--hash", hash_names, "Hash to run (repeat, or a comma list); default: " + default_names())
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_flag("--list", list, "List the catalog and exit");
    app.add_option("--plugin", plugins, "A hash of your own: uint32_t SYMBOL(const void*, size_t) in FILE.so")
        ->type_name("FILE.so[:SYMBOL]")
        ->allow_extra_args(false);
    app.add_option("--bits", bits, "Slot-table bits, 8 to 30")->capture_default_str();
    app.add_option("--every", every_text, "Tours between two reports")->capture_default_str();
    app.add_option("--format", format_text, "table, csv, json or report")->capture_default_str();
    app.add_option("--key", key_text, "text, squares or moves")->capture_default_str();
    app.add_option(
        "--threads", threads,
        "Threads in all, the search's workers among them (default: the cores this process may use)");
    app.add_option("--level", level, "False-flag rate of the verdict for an ideal hash")->capture_default_str();
    app.add_flag("--deepest", deepest, "List the tours of each hash's deepest slot at the end");
    app.set_version_flag("--version", "leaptrail-lab " LAB_VERSION);
    app.add_option("SQUARE", square_text, "Start square, such as a8");
    app.add_option("TOURS", tours_text, "Tours to hash: 1000000, 1,000,000 or 1e6");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        bad_input(e.what());
    }
    if (list) {
        list_catalog();
        return 0;
    }

    // --- The arguments, each checked before anything is printed -------------
    if (square_text.empty() || tours_text.empty()) bad_input("expected SQUARE TOURS, such as: a8 1000000");
    const int square = parse_square(square_text.c_str());
    if (square == 0) bad_input("Incorrect board position!", 13);
    const auto tours = read_count(tours_text);
    if (!tours)
        bad_input("TOURS must be a positive whole number, such as 1000000, 1,000,000 or 1e6; got '" + tours_text + "'");
    const auto every = read_count(every_text);
    if (!every) bad_input("--every must be a positive whole number of tours; got '" + every_text + "'");
    if (bits < BITS_MIN || bits > BITS_MAX)
        bad_input("--bits must be from " + std::to_string(BITS_MIN) + " to " + std::to_string(BITS_MAX) + "; got " +
                  std::to_string(bits));
    if (!(level > 0 && level < 1)) bad_input("--level must lie between 0 and 1; got " + std::to_string(level));
    out_format format;
    if (format_text == "table") format = out_format::table;
    else if (format_text == "csv") format = out_format::csv;
    else if (format_text == "json") format = out_format::json;
    else if (format_text == "report") format = out_format::report;
    else bad_input("--format must be table, csv, json or report; got '" + format_text + "'");
    run_setup setup;
    if (key_text == "text") setup.key = key_kind::text;
    else if (key_text == "squares") setup.key = key_kind::squares;
    else if (key_text == "moves") setup.key = key_kind::moves;
    else bad_input("--key must be text, squares or moves; got '" + key_text + "'");
    if (app.count("--threads") && (threads < 1 || threads > THREADS_MAX))
        bad_input("--threads must be from 1 to " + std::to_string(THREADS_MAX) + "; got " + std::to_string(threads));

    if (hash_names.empty() && plugins.empty()) {
        for (const hash_entry& e : catalog())
            if (e.by_default) setup.hashes.push_back(e);
    }
    for (const std::string& name : hash_names) {
        const hash_entry* e = find_hash(name);
        if (!e) {
            std::string line = "unknown hash '" + name + "'; known: ";
            for (const hash_entry& c : catalog()) {
                if (&c != &catalog().front()) line += ", ";
                line += c.name;
            }
            bad_input(line);
        }
        setup.hashes.push_back(*e);
    }
    for (const std::string& given : plugins) {
        hash_entry e;
        std::string error;
        if (!load_plugin(given, e, error)) bad_input("cannot load plugin " + given + ": " + std::move(error));
        setup.hashes.push_back(e);
    }
    setup.bits = bits;
    setup.every = *every;
    setup.tours = *tours;
    // The cores this process may run on (taskset, cgroups), not all the machine has.
    cpu_set_t cpus;
    const int machine = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                            ? std::max(1, CPU_COUNT(&cpus))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int run_threads = app.count("--threads") ? threads : machine;
    std::vector<double> hash_ns;
    for (const hash_entry& e : setup.hashes) hash_ns.push_back(hash_cost_ns(e, setup.key));
    const thread_plan plan = plan_threads(run_threads, hash_ns);
    setup.threads = plan.threads;
    setup.stage_threads = plan.stage_threads;

    // --- Memory, said before it is taken --------------------------------------
    const size_t bytes = memory_needed(setup);
    auto mib_of = [](size_t b) { return (b + (size_t{1} << 20) - 1) >> 20; };
    const size_t mib = mib_of(bytes);
    const bool one_thread = run_threads == 1;
    setup.take_memory_first = *tours >= LONG_RUN && !one_thread;
    setup.page_threads = run_threads;
    std::fprintf(stderr,
                 "leaptrail-lab: taking %s MiB for %zu hash%s at %d bits (%s MiB each), beside the search's "
                 "%s and up to %s MiB of tours in flight\n",
                 grouped(mib).c_str(), setup.hashes.size(), setup.hashes.size() == 1 ? "" : "es", bits,
                 grouped(mib_of(hash_counts::bytes_needed(bits))).c_str(), search_memory(plan.search_workers).c_str(),
                 grouped(setup.take_memory_first ? EARLY_BYTES >> 20 : 64).c_str());

    // --- The streams: the search starts once the first block is asked for.
    const int prefix[1] = {square};
    std::unique_ptr<tour_stream> stream = plan.search_workers > 0
                                              ? parallel_tours(prefix, 1, *tours, plan.search_workers)
                                          : one_thread ? lockstep_tours(prefix, 1, *tours)
                                                       : sequential_tours(prefix, 1, *tours);
    std::unique_ptr<tour_stream> second = deepest ? sequential_tours(prefix, 1, *tours) : nullptr;

    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        stream.reset();
        second.reset();
        bad_input("the system refused the " + grouped(mib) + " MiB this run needs", 1);
    }
    // Counts at random places in GiBs wait on page-table walks without huge
    // pages; a short run touches too little of them to want any.
    if (*tours >= LONG_RUN) madvise(memory, bytes, MADV_HUGEPAGE);
    catch_signals();

    provenance p;
    p.command = command_line(argc, argv);
    p.square = {file_letter(square), rank_digit(square)};
    p.tours = *tours;
    p.bits = bits;
    p.every = *every;
    p.key = key_text;
    p.level = level;
    p.memory = bytes;
    for (const hash_entry& e : setup.hashes) p.hashes.emplace_back(e.name, e.origin);
    run_output out(format, stdout, p);
    out.begin();

    // --- The run ----------------------------------------------------------------
    lab_engine engine(setup, static_cast<uint8_t*>(memory));
    std::vector<std::vector<std::vector<judged>>> looks(setup.hashes.size());  // hash, look, figure
    std::vector<uint64_t> look_tours;
    progress_line progress;
    progress.total = *tours;
    const run_result result = engine.run(
        *stream,
        [&](const report_looks& r) {
            std::vector<std::vector<judged>> figures;
            for (size_t h = 0; h < r.size(); ++h) {
                figures.push_back(judge(r[h]));
                looks[h].push_back(figures.back());
            }
            look_tours.push_back(r.front().tours);
            progress.clear();
            out.report(r, figures);
        },
        [&](uint64_t done) { progress.show(done); });
    stream.reset();
    progress.clear();

    if (second && !result.interrupted) {
        const auto d = engine.deepest();
        std::vector<uint32_t> slots;
        slots.reserve(d.size());
        for (const auto& [slot, count] : d) slots.push_back(slot);
        const auto found = find_deepest(setup, *second, result.tours, slots, DEEPEST_SHOWN);
        std::vector<deepest_slot> shown;
        for (size_t h = 0; h < d.size(); ++h)
            shown.push_back({setup.hashes[h].name, d[h].first, d[h].second, found[h]});
        out.deepest(shown);
    }
    second.reset();

    std::vector<verdict> verdicts;
    for (size_t h = 0; h < setup.hashes.size(); ++h) verdicts.push_back(decide(looks[h], look_tours, level));
    out.end(verdicts, result.tours, result.interrupted);
    if (result.interrupted) return 128 + stop_signal;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever escapes the run (memory refused while it goes, a thread that
    // cannot start) ends it with one line.
    try {
        return run_lab(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "leaptrail-lab: %s\n", e.what());
        return 1;
    }
}
