// The run: command line, start-up lines, the search and its totals.
#pragma once

#include <cstdint>

// Square number 1..64 named by the first two characters of arg (file letter in
// either case, then rank digit), or 0 when they name no square.
int parse_square(const char* arg);

// The tour limit: optional white space and one sign, then decimal digits up to
// the first other character; no digits give 0, and values beyond the signed
// 64-bit range are held at its bounds.
int64_t parse_limit(const char* arg);

// Runs the whole program on its argument vector and returns the exit status
// when the search comes back; the run may also end inside the search or the
// census.
int run(int argc, char** argv);
