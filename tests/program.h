// Runs the Leaptrail executable in a child process and collects what it did.
#pragma once

#include <string>
#include <vector>

struct program_run {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or 128 + signal
};

enum class output_to { capture, dev_full, closed };

// Runs the program with args; address_space_limit, when not 0, is the child's
// RLIMIT_AS in bytes.
program_run run_program(const std::vector<std::string>& args, unsigned long address_space_limit = 0,
                        output_to where = output_to::capture);

// The expected output files written out from the documented runs.
std::string golden(const std::string& name);
