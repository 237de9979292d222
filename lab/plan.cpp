#include "plan.h"

#include <algorithm>

#include "counting.h"

namespace {

// Processor time per tour of each stage, measured on whole runs (a8,
// text keys, 27 bits): the search on one thread; the search split across
// threads that share their remembered states, more a tour the more workers
// (they share the memory's bandwidth, and meet some states before another
// has stored them), taken in between as a straight line; the keys and
// values of FNV1A_Velmora or CRC32 on the text; the counts of one hash (its
// two windows: two slot tables of about 3 ns a key, four sets with their
// prefixes, each taken as the figure whose plans deliver soonest, above a
// set's time counted alone), and what each part adds by picking its places
// out of all the values.
constexpr double SEARCH_ONE_NS = 80, SPLIT_ONE_NS = 85, SPLIT_MANY_NS = 102, SPLIT_MANY = 14;
constexpr double HASH_NS = 10, SET_NS = 14, COUNT_NS = 2 * 3 + 4 * SET_NS, PART_NS = 1, KEY_NS = 5;

double search_ns(int workers)
{
    if (workers == 1) return SEARCH_ONE_NS;
    const double each = SPLIT_ONE_NS + (SPLIT_MANY_NS - SPLIT_ONE_NS) * std::min(1.0, (workers - 1) / (SPLIT_MANY - 1));
    return each / workers;
}

// Time per tour of the hashes and counts on threads threads, whose keys and
// values take all_ns, with parts parts to each hash's counts: the threads
// share all the work, but a part of a hash's counts takes its blocks one
// after the other on one thread. Up to a part a table, a part
// counts whole tables (about the same time each); beyond, each part picks
// its places.
double shared_ns(int threads, size_t hashes, double all_ns, int parts)
{
    const auto h = static_cast<double>(hashes);
    constexpr int tables = hash_counts::TABLES;
    // A part of the first window, the one with the slots: its largest share
    // of tables, about a set's time each; beyond a part a table, its share
    // of places of both sets and slots.
    if (parts <= tables) {
        const int largest = (tables + parts - 1) / parts;  // tables of the largest part
        return std::max((all_ns + h * COUNT_NS) / threads, SET_NS * largest);
    }
    const double all = all_ns + h * (COUNT_NS + 2 * parts * PART_NS);
    return std::max(all / threads, (2 * 3 + 2 * SET_NS) / parts + PART_NS);
}

// The parts that deliver soonest on threads threads, and of those the fewest.
int count_parts(int threads, size_t hashes, double all_ns)
{
    int best = 1;
    for (int parts = 2; parts <= threads; ++parts)
        if (shared_ns(threads, hashes, all_ns, parts) < shared_ns(threads, hashes, all_ns, best)) best = parts;
    return best;
}

}  // namespace

double hash_cost_ns(const hash_entry& e, key_kind key, double alone_ns)
{
    if (resumes(e, key)) return HASH_NS;
    // The key made from its squares, and the records read, beside the hash.
    return alone_ns + KEY_NS;
}

thread_plan plan_threads(int threads, const std::vector<double>& hash_ns)
{
    thread_plan best;
    const size_t hashes = hash_ns.size();
    double all_ns = 0;
    for (double ns : hash_ns) all_ns += ns;
    const double caller_ns = all_ns + COUNT_NS * static_cast<double>(hashes);
    // Two threads: every hash on the caller's thread, and the search either on
    // the other or split across two worker threads beside the caller, three
    // threads on the two cores, which keeps both busy when the caller has
    // less than a core's work.
    if (threads == 2 && std::max((2 * search_ns(2) + caller_ns) / 2, caller_ns) < std::max(SEARCH_ONE_NS, caller_ns))
        best.search_workers = 2;
    if (threads <= 2 || hashes == 0) return best;
    // Every split of the threads between the search and the rest; a single
    // thread for the rest is the caller's own.
    double soonest = 1e300;
    for (int search = 1; search < threads; ++search) {
        const int rest = threads - search;
        thread_plan plan{search == 1 ? 0 : search, rest == 1 ? 0 : rest, 1};
        if (rest > 1) plan.parts = count_parts(rest, hashes, all_ns);
        const double ns =
            std::max(search_ns(search), rest == 1 ? caller_ns : shared_ns(rest, hashes, all_ns, plan.parts));
        if (ns < soonest) {
            soonest = ns;
            best = plan;
        }
    }
    return best;
}

int second_reading_workers(int threads, const std::vector<double>& wide_ns, int ranks)
{
    // A key's four look-ups among the windows that repeated, each a read
    // from memory that no cache holds.
    constexpr double LOOKUP_NS = 45;
    double all_ns = 0;
    for (double ns : wide_ns) all_ns += ns + LOOKUP_NS;
    if (threads <= 2) return 0;
    int best = 0;
    double soonest = 1e300;
    for (int search = 2; search < threads; ++search) {
        // Spread over processes, each searches its share.
        const double ns = std::max(search_ns(search) / std::max(1, ranks), all_ns / (threads - search));
        if (ns < soonest) {
            soonest = ns;
            best = search;
        }
    }
    return best;
}
