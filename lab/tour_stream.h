// Tours in the search's order, handed over in blocks, whoever makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A block is a byte string of records: one byte f (0..63), then the squares
// f..63 of the tour (square numbers 1..64, one byte each). Squares 0..f-1 are
// those of the previous tour of the stream (across blocks too); the first
// record of a stream has f = 0. f may be smaller than the first square that
// really changed (a producer may always write 0), never larger.
struct tour_block {
    std::vector<uint8_t> bytes;
    uint64_t tours = 0;     // records in bytes
    uint8_t last[64] = {};  // the squares of the block's last tour
};

class tour_stream {
public:
    virtual ~tour_stream() = default;
    // Replaces block's contents with the next tours (at least one); false,
    // with block empty, once the stream has handed over its last tour.
    virtual bool next(tour_block& block) = 0;
    // Whether next would return now, without waiting for the producers.
    virtual bool ready() = 0;
    // The most bytes a block holds, for buffers made ready ahead.
    virtual size_t block_bytes() const = 0;
};

// The first count tours that continue the partial path prefix[0..length)
// (length >= 1), in the search's order; fewer if the path has fewer.
// Destroying a stream stops its producers at once.
// - sequential: the search on a thread of its own, with its own states;
// - lockstep: the same, but the search makes a block only while a caller
//   waits in next(): the search and its caller never run at once, so that a
//   run asked to use one thread uses one core;
// - parallel: the search split across worker threads that share their
//   remembered states (parallel_tours.h).
std::unique_ptr<tour_stream> sequential_tours(const int* prefix, int length, uint64_t count);
std::unique_ptr<tour_stream> lockstep_tours(const int* prefix, int length, uint64_t count);
std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers);
