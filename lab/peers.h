// A run spread over many processes: each one searches the same tours and
// makes every value, and counts its own share of the parts of the counts;
// the first process (rank 0) gathers every part's looks and writes the
// output. What passes between them goes through this interface, so that
// the run itself needs no message library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stop.h"
#include "tour_stream.h"

struct count_window;

class run_peers {
public:
    virtual ~run_peers() = default;

    virtual int rank() const = 0;
    virtual int ranks() const = 0;
    // The process that writes the output.
    bool writes() const { return rank() == 0; }
    // Whether part `part` of window `window` is counted here: the parts of
    // each window are dealt out in turn, from a process one on from the
    // window before's, so that whole tables (few parts) go round as evenly
    // as ranges of them (many).
    bool counts_here(size_t window, size_t part) const
    {
        return (window + part) % static_cast<size_t>(ranks()) == static_cast<size_t>(rank());
    }

    // Each hash's cost a tour as the first process measured it, taken by
    // every other, which plans its own threads by it.
    virtual void share_costs(std::vector<double>& hash_ns) = 0;
    // The parts each window is cut into everywhere: the first process's
    // plan's, once for every process, so that each counts about as many as
    // one process alone would.
    virtual int agree_parts(int planned) = 0;
    // Each process's host, on the first.
    virtual std::vector<std::string> hosts() = 0;

    // The stop of every process, from the stop its signals ask: asked in
    // all at the same tour of a stream, whichever process a signal reached,
    // so that they all go on alike until then. Every step the processes
    // take together stops on it.
    virtual const stop_request& agree_on(const stop_request& signals) = 0;
    // The first count tours from square, every process searching its share
    // on `workers` threads and taking every tour: next() is called alike in
    // all, and ends in all at once on a stop asked in any.
    virtual std::unique_ptr<tour_stream> tours(int square, uint64_t count, int workers) = 0;

    // Sends the looks this process's parts have taken since the last trade
    // to the first process, which puts those of the others into their parts.
    // last: the counts are over; the others' last looks, and their deepest
    // slots, are waited for (unless a stop is asked).
    virtual void trade_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last,
                             const stop_request& stop) = 0;

    // A set of the windows that repeated, joined from every process's marks
    // (each marks only its own parts' places) over the words bounds[0] to
    // bounds[ranks]: process k gets the words from bounds[k] to
    // bounds[k + 1], those of the range it reads next.
    virtual void join_ranges(uint64_t* set, const std::vector<size_t>& bounds) = 0;

    // The first process's values, in every process.
    virtual void share_counts(std::vector<uint64_t>& values) = 0;
    // Every process's values added up, in the first.
    virtual void add_up(std::vector<uint64_t>& values) = 0;
    // The least of every process's v, in every one.
    virtual uint64_t least(uint64_t v) = 0;
    // The processes of the run on this host, this one among them: they
    // share its memory.
    virtual int on_this_host() = 0;
};
