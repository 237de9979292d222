// A run's steps, once its arguments are checked: the memory, the timing of
// each hash alone, the counts and their reports, the second readings, and
// the verdicts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine.h"
#include "output.h"

// A run's arguments, checked.
struct lab_run {
    std::string command;  // as a shell reads it back
    int square = 0;
    uint64_t tours = 0;
    out_format format = out_format::table;
    std::string key_text;  // the key as given
    double level = 0.01;
    run_setup setup;
    int threads = 1;  // in all
    bool memory_given = false;
    int memory_gib = 0;  // where given
    bool deepest = false;
    // The other processes of a run spread over many, or null.
    run_peers* peers = nullptr;
};

// Names this process in the lines of what stopped it (not those of its
// arguments, which every process of a run reads alike, and only the first
// says: first, whether this is it).
void name_failures(const std::string& process, bool first);

// The line said on standard error, kept one line, then the end with status.
[[noreturn]] void bad_input(const std::string& line, int status = 2);

// What stopped a run that had begun, in one line; run_bytes, where known
// (not 0), the run's bytes in all.
std::string failure_line(const std::exception_ptr& failure, size_t run_bytes);

// The whole run, with its status.
int run_lab(lab_run& r);
