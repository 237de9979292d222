#include "recording_census.h"

#include "squares.h"

bool tour_recorder::operator()(const int* tour)
{
    ++count;
    last.assign(tour, tour + SQUARES);
    if (kept.size() < keep_) kept.push_back({path_text(tour, SQUARES), calls_now_ ? calls_now_() : 0});
    // Past stop_at too, so that a search that went on after a stop is told
    // again and shows it in its count.
    return stop_at_ == 0 || count < stop_at_;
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
