// What a run prints: provenance, a report per boundary, the deepest slots
// and the verdicts, in one of four formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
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

// What the second reading found of a wide hash at one report.
struct full_width_row {
    size_t hash = 0;  // its index among the run's hashes
    int width = 64;
    uint64_t tours = 0;
    uint64_t values = 0, neighbours = 0;  // repeats of the W-bit values, and of their XORs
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

// A field of a look as the CSV and JSON reports write it. Its type says
// how: a count or a whole number as digits, an offset as digits or nothing
// (empty, null) before any sample, a text (the hash's name) as a CSV field
// or a JSON string.
using field_value = std::variant<uint64_t, int, std::optional<int>, std::string>;

struct look_field {
    const char* name;  // the CSV column and the JSON key
    field_value (*value)(const look& l, const std::string& hash);
    bool csv_after_figures;  // in the CSV, after the figures' columns
};

// Every field, in the JSON's order: the CSV's header and its rows, and the
// JSON's reports, are written from this one list.
std::span<const look_field> look_fields();

// One format's way of writing each section of a run's output, in the order the run
// calls them: begin, a report per boundary, full_width where a hash is
// wider than 32 bits, deepest where asked, end.
class format_writer {
public:
    virtual ~format_writer() = default;
    virtual void begin() = 0;
    // looks[i] and figures[i]: hash i at this report.
    virtual void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures) = 0;
    // The exact figures of the wide hashes' second reading, known only
    // once every report is out; notes say how far they reach.
    virtual void full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes) = 0;
    virtual void deepest(const std::vector<deepest_slot>& slots) = 0;
    virtual void end(const run_end& e) = 0;
};

// The writer of a format, to out; p must outlive it.
std::unique_ptr<format_writer> make_writer(out_format format, FILE* out, const provenance& p);

// What a run prints, in the format chosen once.
class run_output {
public:
    run_output(out_format format, FILE* out, provenance p);
    run_output(const run_output&) = delete;  // its writer holds p_
    run_output& operator=(const run_output&) = delete;

    void begin() { writer_->begin(); }
    void report(const report_looks& looks, const std::vector<std::vector<judged>>& figures)
    {
        writer_->report(looks, figures);
    }
    void full_width(const std::vector<full_width_row>& rows, const std::vector<std::string>& notes)
    {
        writer_->full_width(rows, notes);
    }
    void deepest(const std::vector<deepest_slot>& slots) { writer_->deepest(slots); }
    void end(const run_end& e) { writer_->end(e); }
    // Each hash's speed alone, as the provenance gives it.
    const std::vector<alone_speed>& alone() const { return p_.alone.of; }

private:
    provenance p_;
    std::unique_ptr<format_writer> writer_;
};

// A format's name, as --format takes it.
std::string format_name(out_format f);

// Flushes the output; a failed write ends the run with status 74.
void check_output(FILE* out);
