// The literal depth-first recursion over the move list: the oracle of the
// fast search. It has its own board, path and counts, and hands tours over as
// tour_search::run does.
#pragma once

#include <cstdint>
#include <type_traits>

#include "squares.h"

class plain_search {
public:
    // Finds every tour that continues path[0..length) (1 to 64 distinct
    // squares), in the order of the move list, and calls sink(tour) with each
    // one's 64 squares; sink returns whether to go on. Returns true once
    // every tour has been found, false when the sink said stop.
    template <class Sink>
    bool run(const int* path, int length, Sink&& sink)
    {
        using S = std::remove_reference_t<Sink>;
        return run_with(
            path, length, [](void* s, const int* tour) { return static_cast<bool>((*static_cast<S*>(s))(tour)); },
            const_cast<void*>(static_cast<const void*>(&sink)));
    }

    // Calls of the recursion so far, by every run: one for each square it
    // places, the last square of the path it is given included. Read by a sink,
    // the calls up to the one that completed the tour.
    uint64_t calls() const { return calls_; }

    // Tours found so far, by every run.
    uint64_t tours() const { return tours_; }

private:
    using erased_sink = bool (*)(void* sink, const int* tour);

    bool run_with(const int* path, int length, erased_sink call, void* sink);
    bool play(int square);

    int board_[SQUARES + 1] = {};  // 1 on the squares of the path
    int path_[SQUARES] = {};
    int k_ = 0;  // squares on the path
    uint64_t calls_ = 0;
    uint64_t tours_ = 0;
    erased_sink call_ = nullptr;
    void* sink_ = nullptr;
};
