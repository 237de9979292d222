#include "wide_figures.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "count_text.h"
#include "memory.h"
#include "plan.h"
#include "tour_stream.h"
#include "wide_spectrum.h"

bool has_wide(const run_setup& setup)
{
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) return true;
    return false;
}

namespace {

// What a reading needs to begin: the keys it keeps, exactly, from the
// counts (the ranges are set before the first reading), the tours of each
// look, and the memory it may keep. Spread over processes, the marks of
// each are counted where they are, and the first, which has the looks,
// gives the others the rest.
struct reading_start {
    size_t bytes = 0;
    uint64_t keys = 0;
    std::vector<uint64_t> tours;
    size_t budget = 0;
};

reading_start start_reading(const std::vector<wide_reading>& hashes, const std::vector<size_t>& at,
                            const run_setup& setup, const judged_looks& looks, size_t budget)
{
    run_peers* const peers = setup.peers;
    const bool has_looks = !peers || peers->writes();
    constexpr size_t AT_32 = SPECTRUM_WIDTHS - 1;
    std::vector<uint64_t> kept;  // of each hash's families in turn
    for (size_t w = 0; w < hashes.size(); ++w)
        for (int f = 0; f < FAMILIES; ++f)
            kept.push_back(kept_keys(has_looks ? looks.last[at[w]].spectrum[f][AT_32] : 0, hashes[w].repeated[f]));
    if (peers) peers->add_up(kept);
    reading_start s{0, 0, looks.tours, budget};
    for (size_t i = 0; i < kept.size(); ++i) {
        s.keys += kept[i];
        s.bytes += kept[i] * kept_bytes(hashes[i / FAMILIES].entry.width);
    }
    if (!peers) return s;
    std::vector<uint64_t> known = {s.bytes, s.keys};
    known.insert(known.end(), s.tours.begin(), s.tours.end());
    peers->share_counts(known);
    s.bytes = static_cast<size_t>(known[0]);
    s.keys = known[1];
    s.tours.assign(known.begin() + 2, known.end());
    s.budget = static_cast<size_t>(peers->least(budget));
    return s;
}

// Before reading r of a run spread over processes: the windows that
// repeated in the ranges it reads, of every process, joined in each.
void join_for_reading(run_peers& peers, const std::vector<wide_reading>& hashes, int ranges, int r)
{
    std::vector<size_t> bounds;
    for (int k = 0; k <= peers.ranks(); ++k) bounds.push_back(range_start(r * peers.ranks() + k, ranges) / 64);
    for (const wide_reading& h : hashes)
        for (const uint64_t* set : h.repeated)
            // The run's own sets, handed to the reading to read.
            peers.join_ranges(const_cast<uint64_t*>(set), bounds);
}

// Every process's counts of its ranges, added up in the first.
void add_up_counts(run_peers& peers, std::vector<wide_counts>& found)
{
    std::vector<uint64_t> flat;
    for (const wide_counts& c : found)
        for (const auto& f : c)
            for (const auto& at : f) flat.insert(flat.end(), at.begin(), at.end());
    peers.add_up(flat);
    size_t i = 0;
    for (wide_counts& c : found)
        for (auto& f : c)
            for (auto& at : f)
                for (uint64_t& v : at) v = flat[i++];
}

// The wide hashes' spectra above 32 bits at every look, their whole values
// among them, from a second reading of the tours (or as many as the memory
// needs, each keeping one range of the windows): added to each look's
// figures, so that the verdict weighs them too, and written out. A stop
// ends the reading.
void wide_figures(const lab_engine& engine, const run_setup& setup,
                  const std::function<std::unique_ptr<tour_stream>()>& again, uint64_t tours, int threads,
                  int all_threads, size_t budget, const stop_request& stop, judged_looks& looks, run_output& out)
{
    const std::vector<wide_reading> hashes = engine.wide_readings();
    const std::vector<size_t>& at = engine.wide_hashes();
    run_peers* const peers = setup.peers;
    const reading_start start = start_reading(hashes, at, setup, looks, budget);
    const int ranks = peers ? peers->ranks() : 1;
    reading_plan plan = plan_reading(start.bytes, start.budget);
    plan.keys = start.keys;
    if (ranks > 1) {
        // Each process keeps as many ranges, and sorts its own.
        plan.ranges = (std::max(plan.ranges, ranks) + ranks - 1) / ranks * ranks;
        plan.bytes_each = start.bytes / static_cast<size_t>(plan.ranges);
    }
    const int readings = (plan.ranges + ranks - 1) / ranks;
    const bool says = !peers || peers->writes();
    if (says)
        std::fprintf(stderr,
                     "leaptrail-lab: the spectrum above 32 bits keeps %s keys (%s MiB): %d reading%s of the tours, "
                     "each keeping one range of the windows%s\n",
                     grouped(start.keys).c_str(), grouped(mib_of(start.bytes)).c_str(), readings,
                     readings == 1 ? "" : "s", ranks == 1 ? "" : " in each process");
    std::vector<wide_counts> found = read_wide_spectra(
        hashes, setup.key, again, tours, start.tours, plan, threads, all_threads, stop,
        [&](int r) {
            if (readings > 1 && says)
                std::fprintf(stderr, "leaptrail-lab: reading %d of %d of the tours\n", r + 1, readings);
            if (peers) join_for_reading(*peers, hashes, plan.ranges, r);
        },
        peers ? peers->rank() : 0, ranks);
    if (stop.asked()) return;
    if (peers) {
        add_up_counts(*peers, found);
        if (!peers->writes()) return;
    }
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

}  // namespace

void second_reading(const lab_engine& engine, const run_setup& setup, int square, uint64_t tours, int threads,
                    const std::vector<double>& hash_ns, size_t budget, const stop_request& stop, judged_looks& looks,
                    run_output& out)
{
    // With no counts, the search sets the pace.
    std::vector<double> wide_ns;
    for (size_t h = 0; h < setup.hashes.size(); ++h)
        if (setup.hashes[h].width != 32) wide_ns.push_back(hash_ns[h]);
    const int workers = second_reading_workers(threads, wide_ns, setup.peers ? setup.peers->ranks() : 1);
    const int prefix[1] = {square};
    const auto again = [&] {
        if (setup.peers) return setup.peers->tours(square, tours, workers);
        return workers > 0 ? parallel_tours(prefix, 1, tours, workers) : sequential_tours(prefix, 1, tours);
    };
    wide_figures(engine, setup, again, tours, std::max(1, threads - workers), threads, budget, stop, looks, out);
}
