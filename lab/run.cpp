#include "run.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "count_text.h"
#include "deepest.h"
#include "memory.h"
#include "peers.h"
#include "progress.h"
#include "shown_text.h"
#include "signals.h"
#include "speed.h"
#include "squares.h"
#include "tour_stream.h"
#include "wide_figures.h"

namespace {

std::string process_name;  // of a run spread over many processes
bool first_process = true;

}  // namespace

void name_failures(const std::string& process, bool first)
{
    process_name = process;
    first_process = first;
}

void bad_input(const std::string& line, int status)
{
    if (status == 2 && !first_process) std::_Exit(status);
    // The line may echo what was given: it stays one line.
    const std::string who = status == 2 || process_name.empty() ? "" : process_name + ": ";
    std::fprintf(stderr, "leaptrail-lab: %s%s\n", who.c_str(), shown(line).c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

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

namespace {

// Where the output of a process that does not write it goes.
FILE* discarded()
{
    static FILE* const none = std::fopen("/dev/null", "w");
    if (!none) bad_input("cannot open /dev/null", 1);
    return none;
}

// The tours listed for each deepest slot.
constexpr size_t DEEPEST_SHOWN = 100;

provenance provenance_of(const lab_run& r)
{
    provenance p;
    p.command = r.command;
    p.square = {file_letter(r.square), rank_digit(r.square)};
    p.tours = r.tours;
    p.bits = r.setup.bits;
    p.every = r.setup.every;
    p.key = r.key_text;
    p.level = r.level;
    p.memory = memory_needed(r.setup);
    for (const hash_entry& e : r.setup.hashes) p.hashes.emplace_back(e.name, e.origin);
    return p;
}

// The counts' memory: the counts, and the sets of the windows that
// repeated.
struct counts_memory {
    uint8_t* counts = nullptr;
    size_t bytes = 0;
    uint8_t* repeated = nullptr;
    size_t kept = 0;
};

// The counts, the most of the run's memory, are refused before anything is
// printed; so is a cap that cannot hold them, with the least that can.
counts_memory take_memory(const lab_run& r, size_t cap)
{
    counts_memory m;
    m.bytes = memory_needed(r.setup);
    m.kept = repeated_needed(r.setup);
    if (r.memory_given) {
        // Spread over processes, each holds its share of the counts.
        const size_t others = r.peers ? m.bytes + m.kept - counts_share(r.setup, r.peers->rank(), r.peers->ranks()) : 0;
        const size_t least = least_memory(r.setup, r.tours, r.threads) - others;
        if (least > cap)
            bad_input("--memory " + std::to_string(r.memory_gib) +
                      " GiB cannot hold this run: its counts and search take " + grouped(mib_of(least)) +
                      " MiB; the least that works is --memory " + std::to_string((least + GIB - 1) / GIB));
    }
    m.counts = map_counts(m.bytes, !r.peers);
    m.repeated = m.kept > 0 ? map_counts(m.kept, !r.peers) : nullptr;
    if (!m.counts || (m.kept > 0 && !m.repeated))
        bad_input("the system refused the " + grouped(mib_of(m.bytes + m.kept)) + " MiB of counts this run needs", 1);
    return m;
}

// What the second reading may keep within the cap. Spread over processes,
// those on one host share its memory, and each holds of the sets of the
// windows that repeated only its parts' places and its ranges: about two
// shares of them.
size_t peers_budget(const lab_run& r, size_t cap)
{
    if (!r.peers) return reading_budget(r.setup, r.tours, r.threads, cap);
    const size_t mine = r.memory_given ? cap : cap / static_cast<size_t>(r.peers->on_this_host());
    const size_t sets = repeated_needed(r.setup);
    const size_t others = sets - std::min(sets, 2 * sets / static_cast<size_t>(r.peers->ranks()));
    return std::min(mine, reading_budget(r.setup, r.tours, r.threads, mine) + others);
}

// The plan of the run's threads, from each hash's speed alone; hash_ns:
// each hash's cost a tour in the run.
thread_plan plan_run(run_setup& setup, int threads, const run_output& out, std::vector<double>& hash_ns)
{
    for (size_t h = 0; h < out.alone().size(); ++h)
        hash_ns.push_back(hash_cost_ns(setup.hashes[h], setup.key, out.alone()[h].ns_per_key));
    if (setup.peers) setup.peers->share_costs(hash_ns);
    thread_plan plan = plan_threads(threads, hash_ns);
    if (setup.peers) plan.parts = setup.peers->agree_parts(plan.parts);
    setup.workers = plan.workers;
    setup.parts = plan.parts;
    // As many threads as the run has take the pages first: the system backs
    // them about as much sooner as more threads ask. One thread stays on
    // one core. A process that counts some parts only takes their pages as
    // they come.
    setup.page_threads = threads > 1 && !setup.peers ? threads : 0;
    return plan;
}

// Counts the stream's tours, each report judged and written as it comes.
run_result count_tours(lab_engine& engine, tour_stream& stream, uint64_t tours, const stop_request& stop,
                       run_output& out, judged_looks& looks)
{
    progress_line progress(tours);
    run_result result = engine.run(
        stream, stop,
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
        [&](uint64_t done) { progress.show_or_end(done); });
    progress.clear();
    return result;
}

// The tours of each hash's deepest slot, from a second stream.
void list_deepest(const std::vector<std::pair<uint32_t, uint64_t>>& d, const run_setup& setup, tour_stream& second,
                  uint64_t tours, const stop_request& stop, run_output& out)
{
    std::vector<uint32_t> slots;
    slots.reserve(d.size());
    for (const auto& [slot, count] : d) slots.push_back(slot);
    const auto found = find_deepest(setup, second, tours, slots, DEEPEST_SHOWN, stop);
    if (stop.asked()) return;
    std::vector<deepest_slot> shown;
    for (size_t h = 0; h < d.size(); ++h) shown.push_back({setup.hashes[h].name, d[h].first, d[h].second, found[h]});
    out.deepest(shown);
}

// Ends a run cut short: the output whole, marked as stopped, and for a
// failure one line on standard error and status 1; for a stop asked by a
// signal, 128 and its number.
int end_cut_short(run_output& out, run_end e, const stop_request& stop)
{
    e.interrupted = true;
    out.end(e);
    if (e.failure.empty()) return 128 + stop.signal();
    bad_input(e.failure, 1);
}

// What a run has, once its plan is made.
struct planned_run {
    const lab_run& r;
    const thread_plan plan;
    const std::vector<double>& hash_ns;  // of each hash, in the setup's order
    const size_t budget;                 // of the second reading
    const stop_request& stop;
    const stop_request& signals;  // of this process alone
    counts_memory memory;
    run_output& out;
};

// The second readings, once the counts are let go: of the wide hashes'
// spectra above 32 bits, and of the deepest slots' tours. What fails or a
// stop ends the run there.
void read_again(const planned_run& p, const lab_engine& engine, tour_stream* second,
                const std::vector<std::pair<uint32_t, uint64_t>>& deepest, run_result& result, judged_looks& looks)
{
    const run_setup& setup = p.r.setup;
    if (!result.interrupted && has_wide(setup)) {
        try {
            const reader_watch watch;
            second_reading(engine, setup, p.r.square, result.tours, p.r.threads, p.hash_ns, p.budget, p.stop, looks,
                           p.out);
        } catch (...) {
            result.failure = std::current_exception();
        }
        result.interrupted = p.stop.asked() || result.failure;
    }
    if (p.memory.repeated) munmap(p.memory.repeated, p.memory.kept);
    if (second && !result.interrupted) {
        try {
            const reader_watch watch;
            list_deepest(deepest, setup, *second, result.tours, p.signals, p.out);
        } catch (...) {
            result.failure = std::current_exception();
        }
        // A stop during the second reading ends the run as during the first.
        result.interrupted = p.signals.asked() || result.failure;
    }
}

// The counts, the second readings and the verdicts, on the run's streams.
int count_and_judge(const planned_run& p, std::unique_ptr<tour_stream> stream, std::unique_ptr<tour_stream> second)
{
    const run_setup& setup = p.r.setup;
    lab_engine engine(setup, p.memory.counts, p.memory.repeated);
    judged_looks looks;
    looks.of.resize(setup.hashes.size());
    run_result result = count_tours(engine, *stream, p.r.tours, p.stop, p.out, looks);
    // Spread over processes, a process that fails ends at once, with a line
    // that names it: the others wait on it, and the launcher ends them.
    if (setup.peers && result.failure) bad_input(failure_line(result.failure, run_bytes(setup, p.plan)), 1);
    stream.reset();
    const bool others = setup.peers && !setup.peers->writes();
    // The counts are let go once read: the second readings need only the
    // deepest slots and the windows that repeated, and the memory the counts
    // held.
    const std::vector<std::pair<uint32_t, uint64_t>> deepest = second ? engine.deepest() : decltype(deepest){};
    munmap(p.memory.counts, p.memory.bytes);
    read_again(p, engine, second.get(), deepest, result, looks);
    second.reset();
    if (others) {
        if (result.failure) bad_input(failure_line(result.failure, run_bytes(setup, p.plan)), 1);
        // A stop ends every process, and the first says so by its status: a
        // status of another's would have the launcher end the first while it
        // still writes.
        return 0;
    }

    // A run refused before its first report has no looks to judge, nor a
    // speed to give.
    run_end e;
    if (!looks.tours.empty()) e.speeds = engine.speeds();
    std::vector<std::string> names, families;
    for (size_t h = 0; h < setup.hashes.size(); ++h) {
        if (!looks.tours.empty()) e.verdicts.push_back(decide(looks.of[h], looks.tours, p.r.level));
        names.push_back(setup.hashes[h].name);
        families.push_back(setup.hashes[h].family);
    }
    e.across_seeds = across_seeds(names, families, e.verdicts, p.r.level);
    e.tours = result.tours;
    if (result.interrupted) {
        if (result.failure) e.failure = failure_line(result.failure, run_bytes(setup, p.plan));
        return end_cut_short(p.out, e, p.stop.asked() ? p.stop : p.signals);
    }
    p.out.end(e);
    return 0;
}

}  // namespace

int run_lab(lab_run& r)
{
    run_setup& setup = r.setup;
    const size_t cap = memory_cap(r.memory_given, r.memory_gib);
    const counts_memory memory = take_memory(r, cap);
    // Spread over processes, what they do together stops on the stop they
    // agree on; what the first does alone, on its signals.
    const stop_request& signals = stop_on_signals(r.peers != nullptr);
    const stop_request& stop = r.peers ? r.peers->agree_on(signals) : signals;
    // Each hash timed alone first, for the provenance and the plan: a slow
    // plugin's timing may take a while, and a signal meanwhile still leaves
    // a whole document.
    // Spread over processes, the first one writes the output; the others
    // take its timings.
    const bool writes = !r.peers || r.peers->writes();
    provenance p = provenance_of(r);
    if (writes) p.alone = time_alone(setup.hashes, setup.key, signals);
    run_output out(r.format, writes ? stdout : discarded(), std::move(p));
    out.begin();
    // Spread over processes, the others wait for the plan first.
    if (stop.asked() && !r.peers) return end_cut_short(out, {}, stop);
    std::vector<double> hash_ns;
    const thread_plan plan = plan_run(setup, r.threads, out, hash_ns);
    // The processes on one host share its memory.
    const size_t budget = peers_budget(r, cap);
    const std::vector<std::string> hosts = r.peers ? r.peers->hosts() : std::vector<std::string>{};
    if (writes) say_memory(setup, plan, r.tours, cap, budget);
    if (writes && r.peers) say_shares(setup, plan, hosts);

    // The streams: a search starts once its first block is asked for.
    const int prefix[1] = {r.square};
    std::unique_ptr<tour_stream> stream, second;
    try {
        stream = r.peers                   ? r.peers->tours(r.square, r.tours, plan.search_workers)
                 : plan.search_workers > 0 ? parallel_tours(prefix, 1, r.tours, plan.search_workers)
                 : r.threads == 1          ? lockstep_tours(prefix, 1, r.tours)
                                           : sequential_tours(prefix, 1, r.tours);
        if (r.deepest && writes) second = sequential_tours(prefix, 1, r.tours);
    } catch (...) {
        run_end e;
        e.failure = failure_line(std::current_exception(), run_bytes(setup, plan));
        return end_cut_short(out, e, stop);
    }
    return count_and_judge({r, plan, hash_ns, budget, stop, signals, memory, out}, std::move(stream),
                           std::move(second));
}
