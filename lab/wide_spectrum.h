// The spectrum of a wide hash above 32 bits: the repeats of its top and of
// its bottom w bits, of the values and of the XORs, for w from 33 up to the
// whole value, exact, from a second reading of the tours.
//
// A repeat of w > 32 top bits is a repeat of the top 32: the counts mark
// each 32-bit window that repeated (a set of 2^32 bits a family), and the
// keys of those windows alone, a group a window, are all that can repeat
// more. A key's repeats at every width come from d, the longest prefix it
// shares with an earlier key of its group: it repeats its top w bits for
// every w <= d. Sorted by value, the earlier key of the longest common
// prefix is the nearest earlier one on either side, so one scan of each
// sorted group gives every d. The bottom bits are the top bits of the value
// reversed, as the counts keep them.
//
// The keys kept are those of one range of windows at a time: where the
// memory cannot hold them all, the tours are read once for each range, and
// the counts of each range add up. A range of windows is a task of the
// work that any reader may take.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "catalog.h"
#include "hashing.h"
#include "stats.h"
#include "stop.h"
#include "tour_stream.h"

// One wide hash to read: its entry and, per family, its set of the windows
// that repeated (2^32 bits, indexed by the family's top 32 bits).
struct wide_reading {
    hash_entry entry;
    std::array<const uint64_t*, FAMILIES> repeated{};
};

// Per family, per look, per width of wide_widths(width): the repeats of
// that many bits among the look's first tours.
using wide_counts = std::array<std::vector<std::vector<uint64_t>>, FAMILIES>;

// How a reading is split: ranges of windows, each read on its own.
struct reading_plan {
    int ranges = 1;
    uint64_t keys = 0;      // kept in all, over every range
    size_t bytes_each = 0;  // the most one range is expected to hold
};

// The keys a family keeps: its repeats at 32 bits and the windows that
// repeated, one first key each.
uint64_t kept_keys(uint64_t repeats32, const uint64_t* repeated);

// The first window of range `range` of `ranges` (ranges past the last
// start at 2^32): a multiple of 64.
uint64_t range_start(int range, int ranges);

// Bytes a key of a hash of `width` bits takes while it is kept.
size_t kept_bytes(int width);

// The ranges that keep each within `budget` bytes, for `bytes` in all.
reading_plan plan_reading(size_t bytes, size_t budget);

// Reads the first `tours` tours as many times as the plan has ranges, each
// from a fresh stream, on `threads` threads beside the stream's, then sorts
// and counts what each range kept on `counting_threads`; looks: the tours of
// each look, in order. One result per hash. A stop ends the reading;
// on_range is called before each reading, with its number. Of a run
// spread over processes, process `rank` of `ranks` keeps the ranges r with
// r % ranks == rank, a reading of every process at a time, and its results
// are of those alone.
std::vector<wide_counts> read_wide_spectra(const std::vector<wide_reading>& hashes, key_kind key,
                                           const std::function<std::unique_ptr<tour_stream>()>& stream, uint64_t tours,
                                           const std::vector<uint64_t>& looks, const reading_plan& plan, int threads,
                                           int counting_threads, const stop_request& stop,
                                           const std::function<void(int)>& on_range, int rank = 0, int ranks = 1);
