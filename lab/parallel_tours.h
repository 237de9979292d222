// How parallel_tours cuts the search into pieces. parallel_tours(prefix,
// length, count, workers) uses the defaults; tests choose tiny values so that
// every kind of boundary between pieces happens often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "remembered.h"
#include "search.h"
#include "tour_stream.h"

// Of a search split across processes, this process's share: the subtrees
// at `depth` squares whose paths' mix falls to `rank` of `ranks`. The
// shares of all the processes, merged in the search's order, are its
// tours.
// The depth of the subtrees a search split across processes deals out:
// deep enough that a subtree holds a few thousand tours (2,675 on average
// over the first 10^8 from A8), so that the shares come out even, and the
// top of the tree above it, which every process searches, a few per cent
// of the search.
constexpr int SPREAD_DEPTH = 36;

// No state above this depth is remembered whole: a filtered subtree below
// it leaves none holding only some of its tours.
constexpr int SHARE_DEPTH_MOST = SQUARES - remembered::MOST - 1;

struct subtree_share {
    static constexpr bool FILTERS = true;
    int depth = 0;  // 0: every subtree
    int rank = 0, ranks = 1;
    bool takes(const int* path) const
    {
        uint64_t h = 0xcbf29ce484222325;
        for (int i = 0; i < depth; ++i) h = (h ^ static_cast<uint64_t>(path[i])) * 0x100000001b3;
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9;
        h ^= h >> 32;
        return h % static_cast<uint64_t>(ranks) == static_cast<uint64_t>(rank);
    }
};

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
    // The share of the search's subtrees this stream has: all of them.
    subtree_share share;
};

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers,
                                            const parallel_tuning& tuning);
