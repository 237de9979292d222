// How parallel_tours cuts the search into pieces. parallel_tours(prefix,
// length, count, workers) uses the defaults; tests choose tiny values so that
// every kind of boundary between pieces happens often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tour_stream.h"

struct parallel_tuning {
    // Tours of a worker's first piece; each later piece of the same worker may
    // hold twice as many as the one before, up to max_budget.
    uint64_t first_budget = 64;
    uint64_t max_budget = UINT64_MAX;
    // Bytes of one piece: a piece also ends when its next record might not
    // fit. At least 65, one record of a whole tour.
    size_t piece_bytes = size_t{64} << 10;
    // Pieces made or waiting to be handed over at once, per worker: how far
    // the workers may run ahead of the reader.
    int pieces_per_worker = 64;
    // When a piece ends inside a job, the moves that remain at this depth of
    // the path or deeper stay together as one job; each shallower depth with
    // moves left becomes a job of its own.
    int merge_depth = 44;
};

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers,
                                            const parallel_tuning& tuning);
