/*
 * Sizes a run's memory: what it needs, what it may take, and what is left for the keys of the
 * second reading, with the lines on standard error that tell the user so. The sums share the same
 * parts, namely the counts, the sets of repeated windows, the search's states and the queue, and
 * differ in which of them are held at the time. A cap becomes a budget once the parts that stay
 * are taken off, and that budget decides how many readings of the tours are announced. The counts'
 * own pages are mapped at the end.
 */
#include "memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "count_text.h"
#include "remembered.h"
#include "search.h"
#include "wide_spectrum.h"

// Rounds up, so that one byte shows as 1 MiB and only zero as 0.
size_t mib_of(size_t bytes) { return (bytes + (size_t{1} << 20) - 1) >> 20; }

namespace {

// What the search takes beside the counts: its own remembered states, or
// those its workers share and what each of them has of its own.
std::string search_memory(int workers)
{
    if (workers == 0) return grouped(remembered::own_states::bytes() / MIB) + " MiB of remembered states";
    return grouped(remembered::shared_states::bytes() / MIB) + " MiB of remembered states that its " +
           std::to_string(workers) + " worker threads share (and about " +
           grouped(mib_of(tour_search<remembered::shared_view>::bytes())) + " MiB of each one's own)";
}

// The keys an ideal hash's family keeps for the spectrum above 32 bits: n
// keys less those alone in their window.
double ideal_kept(double n) { return n <= 1 ? 0 : -n * std::expm1((n - 1) * std::log1p(-1 / 4294967296.0)); }

// Bytes of keys the spectrum above 32 bits keeps for an ideal hash, over
// every wide hash of the run.
size_t ideal_kept_bytes(const run_setup& setup, uint64_t tours)
{
    // Of n keys, each shares its 32-bit window with another with chance 1 - (1 - 2^-32)^(n-1); a
    // million tours keep about 233 keys a family, 2^32 tours about 63% of them. expm1 and log1p
    // hold the digits that a plain power would lose at such small chances. A wide hash has n
    // values and n - 1 neighbour pairs in each of two windows, hence the factor 2 and the two
    // terms.
    double bytes = 0;
    const auto n = static_cast<double>(tours);
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) bytes += 2 * (ideal_kept(n) + ideal_kept(n - 1)) * static_cast<double>(kept_bytes(e.width));
    return static_cast<size_t>(bytes);
}

// The search's states split across `threads` workers.
size_t split_search_bytes(int threads)
{
    // The shared states count once, whatever the number of workers; each worker adds only its own
    // part.
    return remembered::shared_states::bytes() +
           static_cast<size_t>(threads) * tour_search<remembered::shared_view>::bytes();
}

}  // namespace

size_t memory_cap(bool given, int gib)
{
    if (given) return static_cast<size_t>(gib) * GIB;
    // MemAvailable includes cache the kernel can give back, so it is preferred to the free pages
    // asked for below, which leave that out.
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
        std::fclose(f);
        // A kernel without the line leaves kib at 0 and falls through to sysconf.
        if (kib > 0) return static_cast<size_t>(kib) * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // With no figure to go by, the cap is no limit at all.
    return pages > 0 && size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(size) : SIZE_MAX;
}

size_t reading_slack(const run_setup& setup, uint64_t tours, int threads)
{
    // One look for each full interval and two to spare: 10,000,000 tours at every 1,000,000 give
    // 12. setup.every must not be 0.
    const uint64_t looks = tours / setup.every + 2;
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32)
            bytes += FAMILIES * (64 * 1024 * kept_bytes(e.width) + looks * wide_widths(e.width).size() * 8);
    // One set of this room for each thread and one more; 32-bit hashes add nothing.
    return bytes * static_cast<size_t>(std::max(1, threads) + 1);
}

size_t least_memory(const run_setup& setup, uint64_t tours, int threads)
{
    // No thread plan is passed in, so the larger of the two ways to run the search is taken, with
    // every thread counted as a worker.
    const size_t search = std::max(remembered::own_states::bytes(), split_search_bytes(threads));
    return memory_needed(setup) + repeated_needed(setup) + search + setup.queue_bytes +
           reading_slack(setup, tours, threads);
}

size_t reading_budget(const run_setup& setup, uint64_t tours, int threads, size_t cap)
{
    // The counts (memory_needed) are not among what stays, as they are let go before the second
    // reading; the sets of repeated windows are. The queue is taken twice.
    const size_t stays = repeated_needed(setup) + split_search_bytes(threads) + 2 * setup.queue_bytes +
                         reading_slack(setup, tours, threads);
    // The sizes are unsigned: a cap below what stays would wrap to a huge budget, so the least is
    // 1 MiB.
    return cap > stays ? cap - stays : size_t{1} << 20;
}

size_t run_bytes(const run_setup& setup, const thread_plan& plan)
{
    // Unlike least_memory, this follows the plan as made: no search workers means the search keeps
    // its own states, and the second reading's slack is left out.
    const size_t search =
        plan.search_workers == 0 ? remembered::own_states::bytes() : split_search_bytes(plan.search_workers);
    return memory_needed(setup) + repeated_needed(setup) + search + setup.queue_bytes;
}

void say_memory(const run_setup& setup, const thread_plan& plan, uint64_t tours, size_t cap, size_t budget)
{
    size_t wide = 0;
    for (const hash_entry& e : setup.hashes) wide += e.width != 32;
    // A 32-bit hash's two orders of its value, a wider one's two windows
    // and the sets of those that repeated.
    constexpr int SETS = hash_counts::VALUES | hash_counts::NEIGHBOURS;
    // Both orders keep the two sets; they differ in the slot tables asked for and in the reversed
    // flag.
    const size_t narrow = hash_counts::bytes_needed(setup.bits, hash_counts::ALL) +
                          hash_counts::bytes_needed(setup.bits, SETS | hash_counts::REVERSED);
    const size_t wider = hash_counts::bytes_needed(setup.bits, SETS | hash_counts::LOW) +
                         hash_counts::bytes_needed(setup.bits, SETS | hash_counts::HIGH) +
                         2 * hash_counts::REPEATED_BYTES;
    // Names only the kinds of hash the run has, so a run of one kind shows one figure.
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
        // An estimate for an ideal hash: one that repeats its windows more often keeps more keys
        // than this.
        const size_t ideal = ideal_kept_bytes(setup, tours);
        const reading_plan p = plan_reading(ideal, budget);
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
size_t counts_share(const run_setup& setup, int rank, int ranks)
{
    // At least one part, since parts is both a divisor and a step below.
    const auto parts = static_cast<size_t>(std::max(1, setup.parts));
    const size_t slots = size_t{1} << setup.bits, set = seen_set::BYTES + prefix_levels::BYTES;
    size_t bytes = 0, window = 0;
    for (const hash_entry& e : setup.hashes) {
        const size_t repeated = e.width == 32 ? 0 : hash_counts::REPEATED_BYTES;
        for (const int tables : window_tables(e.width)) {
            ++window;
            // The tables dealt out whole, as the counts deal them, or ranges
            // of every table.
            std::vector<size_t> whole;
            // A slot table takes a byte a slot, 128 MiB at 27 bits; the other two are sets, each
            // with half of the window's repeated bytes. The comparison needs LOW and HIGH to be
            // the lowest flags.
            for (const int t : {hash_counts::LOW, hash_counts::HIGH, hash_counts::VALUES, hash_counts::NEIGHBOURS})
                if (tables & t) whole.push_back(t <= hash_counts::HIGH ? slots : set + repeated / 2);
            for (size_t p = 0; p < parts; ++p) {
                // Parts go round the ranks, each window starting one rank later: with 3 ranks and
                // 2 parts, the first window's go to ranks 0 and 1, the second's to 1 and 2, the
                // third's to 2 and 0. This must match the way the counts are really dealt, or the
                // figures told are wrong.
                if ((window - 1 + p) % static_cast<size_t>(ranks) != static_cast<size_t>(rank)) continue;
                if (parts > static_cast<size_t>(hash_counts::TABLES)) {
                    bytes += (hash_counts::bytes_needed(setup.bits, tables) + repeated) / parts;
                } else {
                    // Part p takes tables p, p + parts and so on: of three tables in two parts,
                    // part 0 has the first and third, part 1 the second. A part beyond the last
                    // table has none.
                    for (size_t t = p; t < whole.size(); t += parts) bytes += whole[t];
                }
            }
        }
    }
    return bytes;
}

void say_shares(const run_setup& setup, const thread_plan& plan, const std::vector<std::string>& hosts)
{
    const int ranks = static_cast<int>(hosts.size());
    // A host's place in the list is its process's rank.
    for (int r = 0; r < ranks; ++r)
        std::fprintf(stderr,
                     "leaptrail-lab: process %d of %d, on %s: about %s MiB of the counts, beside the search's %s and "
                     "up to %s MiB of tours in flight\n",
                     r, ranks, hosts[static_cast<size_t>(r)].c_str(),
                     grouped(mib_of(counts_share(setup, r, ranks))).c_str(), search_memory(plan.search_workers).c_str(),
                     grouped(mib_of(setup.queue_bytes)).c_str());
}

uint8_t* map_counts(size_t bytes, bool reserve)
{
    // Without reserve the kernel sets no swap aside for the mapping, so it can succeed for more
    // than there is, and the shortage then shows only as pages are touched.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserve ? 0 : MAP_NORESERVE);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Only a hint, so its result is ignored: if refused, the memory works on small pages.
    // Anonymous pages read as zero until written, so the counts need no clearing; they are given
    // back with munmap and the same size, not free.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(memory);
}
