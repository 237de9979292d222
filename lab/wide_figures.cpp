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
        read_wide_spectra(hashes, setup.key, again, tours, looks.tours, plan, threads, all_threads, stop, [&](int r) {
            if (plan.ranges > 1)
                std::fprintf(stderr, "leaptrail-lab: reading %d of %d of the tours\n", r + 1, plan.ranges);
        });
    if (stop.asked()) return;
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
    const int workers = second_reading_workers(threads, wide_ns);
    const int prefix[1] = {square};
    const auto again = [&] {
        return workers > 0 ? parallel_tours(prefix, 1, tours, workers) : sequential_tours(prefix, 1, tours);
    };
    wide_figures(engine, setup, again, tours, std::max(1, threads - workers), threads, budget, stop, looks, out);
}
