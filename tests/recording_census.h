// A census for tests of the search and the driver: it records what it is
// handed instead of hashing, and ends a run by throwing, so that a test can
// look at the state the run ended in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct recorded_tour {
    std::string text;  // 64 square names
    uint64_t jumps;    // jumps when the tour was handed over
};

// The first keep_tours tours are kept whole; all are counted.
extern std::vector<recorded_tour> recorded;
extern size_t keep_tours;
extern uint64_t recorded_count;
extern int census_starts;

// What end_run throws.
struct run_ended {
    int status;
};

// What census_tour throws, as a caller's census may, at tour number
// fail_at_tour (never when 0).
struct census_failed {};
extern uint64_t fail_at_tour;

// Forgets every recorded tour.
void reset_recording();

// The text of a path of squares, two characters a square.
std::string path_text(const int* path, int n);
