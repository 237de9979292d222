// The run: command line, start-up lines, the search and its totals.
#pragma once

#include <cstdint>

#include "squares.h"  // parse_square

// The tour limit: optional white space and one sign, then decimal digits up to
// the first other character; no digits give 0, and values beyond the signed
// 64-bit range are held at its bounds.
int64_t parse_limit(const char* arg);

// The three lines of the usage text.
void print_usage();

// The banner, the purpose line and the three setting lines of a run.
void print_settings(int64_t limit);

// The totals of a search that found every tour of its square.
void print_totals(uint64_t jumps, uint64_t tours);

// Runs the whole program on its argument vector and returns its exit status:
// 0 after the usage text or every tour, 13 for a bad square, 1 at the limit.
// The census's start may end the run itself, with status 1, when memory is
// refused.
int run(int argc, char** argv);
