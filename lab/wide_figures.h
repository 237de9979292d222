// The figures of the second reading: the wide hashes' spectra above 32 bits
// and their whole values, read by wide_spectrum, judged and written out.
#pragma once

#include <cstdint>
#include <vector>

#include "engine.h"
#include "output.h"
#include "stats.h"
#include "stop.h"

// The looks of a run, judged as they come: one list per hash.
struct judged_looks {
    std::vector<std::vector<std::vector<judged>>> of;  // hash, look, figure
    std::vector<uint64_t> tours;                       // of each look
    report_looks last;                                 // the last report's looks
};

// Whether any hash of the run is wider than 32 bits.
bool has_wide(const run_setup& setup);

// The wide hashes' spectra above 32 bits at every look, their whole values
// among them, from a second reading of the first `tours` tours from square
// (or as many readings as the budget of bytes needs, each keeping one range
// of the windows): added to each look's figures, so that the verdict weighs
// them too, and written out. The threads split again, for the wide hashes
// alone, by hash_ns (of every hash, in the setup's order). A stop ends the
// reading, and nothing is written.
void second_reading(const lab_engine& engine, const run_setup& setup, int square, uint64_t tours, int threads,
                    const std::vector<double>& hash_ns, size_t budget, const stop_request& stop, judged_looks& looks,
                    run_output& out);
