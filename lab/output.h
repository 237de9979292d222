// What a run prints: provenance, a report per boundary, the deepest slots
// and the verdicts, in one of four formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "across_seeds.h"
#include "deepest.h"
#include "engine.h"
#include "speed.h"
#include "stats.h"

enum class out_format { table, csv, json, report };

struct provenance {
    std::string command;  // the command line, as given
    std::string square;   // its name, such as A8
    uint64_t tours = 0;
    int bits = 27;
    uint64_t every = 1000000;
    std::string key;
    double level = 0.01;
    size_t memory = 0;                                        // bytes of counts
    std::vector<std::pair<std::string, std::string>> hashes;  // name, origin
    alone_speeds alone;                                       // each hash's speed alone
};

struct deepest_slot {
    std::string hash;
    uint32_t slot = 0;
    uint64_t count = 0;
    std::vector<deep_tour> tours;  // at most the first DEEPEST_SHOWN of them
};

// One look at the whole values of a wide hash.
struct full_width_row {
    size_t hash = 0;  // its place in the run
    int width = 64;
    uint64_t tours = 0;
    uint64_t values = 0, neighbours = 0;  // repeats of whole values, and of whole XORs
    std::vector<judged> figures;
    look at;  // its tours, width and spectrum above 32 bits
};

// How a run ended, and what it found.
struct run_end {
    std::vector<verdict> verdicts;  // of each hash; none when no look was taken
    std::vector<seed_verdict> across_seeds;
    std::vector<hash_speed> speeds;  // of each hash, or none
    uint64_t tours = 0;
    bool interrupted = false;  // by a signal, or by the failure when it is not empty
    std::string failure;
};

class run_output {
public:
    run_output(out_format format, FILE* out, provenance p);

    void begin();
    // looks[i] and figures[i]: hash i at this report.
    void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures);
    // The exact figures of the wide hashes' whole values, known only once
    // every report is out; notes say how far they reach.
    void full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes);
    void deepest(const std::vector<deepest_slot>& slots);
    void end(const run_end& e);
    // Each hash's speed alone, as the provenance gives it.
    const std::vector<alone_speed>& alone() const { return p_.alone.of; }

private:
    void csv_header(const std::vector<judged>& figures);
    void table_block(const report_looks& looks, const std::vector<std::vector<judged>>& figures);

    out_format format_;
    FILE* out_;
    provenance p_;
    size_t reports_ = 0;
    std::vector<std::string> csv_figures_;  // the figure columns, from the first report
    bool deepest_done_ = false;
    bool reports_closed_ = false;  // the JSON's list of reports
    size_t name_width_ = 20;       // of the hash's column, in characters: its longest name, 20 at least
};

// Lines of the JSON output's reports, by name, for the manual's schema.
std::string format_name(out_format f);

// Flushes the output; a failed write ends the run with status 74.
void check_output(FILE* out);
