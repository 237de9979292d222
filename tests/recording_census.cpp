#include "recording_census.h"

#include <cstdio>

#include "census.h"
#include "process.h"
#include "search.h"

std::vector<recorded_tour> recorded;
size_t keep_tours = 100000;
uint64_t recorded_count;
int census_starts;
uint64_t fail_at_tour;

void reset_recording()
{
    recorded.clear();
    recorded_count = 0;
    census_starts = 0;
}

std::string path_text(const int* path, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += file_letter(path[i]);
        s += rank_digit(path[i]);
    }
    return s;
}

void census_start() { ++census_starts; }

void census_tour(const int* path)
{
    ++recorded_count;
    if (recorded.size() < keep_tours) recorded.push_back({path_text(path, SQUARES), jumps});
    if (recorded_count == fail_at_tour) throw census_failed{};
}

void flush_output() { std::fflush(stdout); }

void end_run(int status)
{
    flush_output();
    throw run_ended{status};
}
