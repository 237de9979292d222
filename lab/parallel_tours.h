// How parallel_tours cuts the search into pieces. parallel_tours(prefix,
// length, count, workers) uses the defaults; tests choose tiny values so that
// every kind of boundary between pieces happens often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "remembered.h"
#include "tour_stream.h"

struct parallel_tuning {
    // Tours a worker finds in a job before it gives the moves above
    // merge_depth away to the other workers. Its first job has first_budget;
    // each next one twice the one before, up to max_budget.
    uint64_t first_budget = 64;
    uint64_t max_budget = 16384;
    // Bytes of one piece: a piece ends when its next record might not fit.
    // At least 65, one record of a whole tour.
    size_t piece_bytes = size_t{64} << 10;
    // Pieces made or waiting to be handed over at once, per worker: how far
    // the workers may run ahead of the reader.
    int pieces_per_worker = 64;
    // A worker keeps the moves left at this depth of the path and deeper;
    // each shallower depth with moves left becomes a job of its own.
    int merge_depth = 44;
    // The remembered states the workers share: tests choose so few that they
    // are overwritten, and their ring comes round, all the time.
    int state_table_bits = remembered::shared_states::TABLE_BITS;
    size_t state_ring_bytes = remembered::shared_states::ARENA_BYTES;
};

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers,
                                            const parallel_tuning& tuning);
