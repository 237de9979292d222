// The run: one stream of tours, every hash's keys, values and counts on
// worker threads, and the looks at every report boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "catalog.h"
#include "count_window.h"
#include "counting.h"
#include "hashing.h"
#include "peers.h"
#include "plan.h"
#include "stop.h"
#include "tour_stream.h"
#include "wide_spectrum.h"

struct run_setup {
    std::vector<hash_entry> hashes;
    key_kind key = key_kind::text;
    int bits = 27;
    uint64_t every = 1000000;
    int workers = 0;  // thread_plan::workers
    int parts = 1;    // thread_plan::parts
    // Threads of their own that take every page of the counts, an equal
    // share each, before any is counted; 0: a page is taken when it is
    // first counted in.
    int page_threads = 0;
    // Bytes of the search's blocks the queue holds at most: what the search
    // makes while the counts fall behind, at the start above all, where
    // every first touch of their pages is the system's to zero.
    size_t queue_bytes = size_t{64} << 20;
    // The other processes of a run spread over many, or null.
    run_peers* peers = nullptr;
};

// The windows of a run's hashes' values: a 32-bit value is one, a wider
// one two 32-bit windows.
size_t windows_needed(const run_setup& setup);

// Bytes of counts a run takes.
size_t memory_needed(const run_setup& setup);
// Bytes of the sets of the windows that repeated, kept beyond the counts
// for the spectrum above 32 bits: four of 2^32 bits a wide hash.
size_t repeated_needed(const run_setup& setup);

// The looks at one report: one per hash, in the setup's order.
using report_looks = std::vector<look>;

struct run_result {
    uint64_t tours = 0;  // tours counted
    bool interrupted = false;
    std::exception_ptr failure;  // what stopped the run, when not a stop asked
};

// How fast a hash was on the run's keys, in nanoseconds a key over the
// blocks it hashed: the middle block's, and the tenth and the ninetieth
// percentile. A resumed hash went on from the first changed square of each
// key instead of reading it whole.
struct hash_speed {
    double ns_per_key = 0, low = 0, high = 0;
    bool resumed = false;
};

class lab_engine {
public:
    // memory: memory_needed(setup) zeroed bytes; repeated:
    // repeated_needed(setup) zeroed bytes.
    lab_engine(const run_setup& setup, uint8_t* memory, uint8_t* repeated);
    ~lab_engine();

    // Counts the stream's tours until it ends or a stop is asked;
    // on_report is called on this thread for each report as soon as every
    // hash has reached it, in order, the last one at the last tour counted;
    // on_progress now and then with the tours handed out so far. What fails
    // on any thread (memory refused) ends the run at the last report every
    // hash reached, the failure in the result.
    run_result run(tour_stream& stream, const stop_request& stop,
                   const std::function<void(const report_looks&)>& on_report,
                   const std::function<void(uint64_t)>& on_progress);

    // Per hash, the lowest slot (low bits) holding the deepest count, and
    // that count.
    std::vector<std::pair<uint32_t, uint64_t>> deepest() const;

    // Per hash, its speed on the keys hashed so far.
    std::vector<hash_speed> speeds() const;

    // The wide hashes, in the setup's order, with the sets of their windows
    // that repeated: what a reading of their spectrum above 32 bits needs,
    // once the run is over (the counts may go; those sets stay).
    std::vector<wide_reading> wide_readings() const;
    // The places of the wide hashes in the setup.
    const std::vector<size_t>& wide_hashes() const { return wide_.hashes; }

private:
    // Calls on_report for every report that every hash has reached.
    void report_ready(const std::function<void(const report_looks&)>& on_report);
    // Hash h's look i, from its windows.
    look look_of(size_t hash, size_t i) const;
    // Each hash's nanoseconds on a block of `tours` tours, kept.
    void timed(const double* ns, uint64_t tours);
    const run_setup& setup_;
    uint8_t* const memory_;
    std::vector<std::unique_ptr<count_window>> windows_;  // every hash's windows, in order
    std::vector<size_t> first_window_;                    // of each hash
    wide_windows wide_;
    uint8_t* repeated_ = nullptr;  // of each wide hash, its low window's two sets then its high window's
    // The time each hash took on each block it hashed, and its keys.
    struct timing {
        uint64_t keys = 0;
        std::vector<float> block_ns_per_key;
    };
    mutable std::mutex timing_mutex_;
    std::vector<timing> timings_;
    size_t reported_ = 0;
};
