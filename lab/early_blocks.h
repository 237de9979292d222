// The search's blocks kept while the counts' pages are taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"
#include "tour_stream.h"

// Blocks kept while the threads take the memory of the counts: about 20
// million tours. Once the pages are taken, the counts, not the search, are
// what the run waits on, so tours kept beyond that only add to the pages
// to take first. Against 1,024 MiB, a billion tours on 15 cores took 11.39
// to 11.96 s against 12.06 to 13.39 s; 300 million on 8 threads 5.81 and
// 6.15 s against 6.10 and 6.42 s; 100 million on two cores 8.14 to
// 10.13 s against 9.00 to 14.39 s.
constexpr size_t EARLY_BYTES = size_t{256} << 20;

// The search's blocks kept while the pages are taken, then handed out first.
// While they are handed out, what the search has ready meanwhile is kept too,
// up to as much as was kept while the pages were taken: otherwise the search
// would wait, its buffers full, until the counts had caught up (about 0.7 s
// of a billion tours on 15 cores, after 2.5 GiB backed afresh).
class early_blocks {
public:
    // Keeps the stream's blocks while taking() says the pages are still being
    // taken, up to EARLY_BYTES of them.
    template <class Taking>
    void keep(tour_stream& stream, Taking taking)
    {
        while (!ended_ && !stop_signal && bytes_ < EARLY_BYTES && taking()) {
            // Whole blocks only: read as soon as a piece is done, blocks
            // would be a fraction of their buffers.
            if (!stream.ready()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            keep_one(stream);
        }
        mark_ = bytes_;
    }

    // Keeps what the stream has ready, while kept blocks are still to go.
    void top_up(tour_stream& stream)
    {
        while (topping_up() && stream.ready()) keep_one(stream);
    }

    // Gives a buffer for a kept block, its pages already taken: from any
    // thread, while blocks are being kept. Backed afresh, the pages of 1 GiB
    // of blocks took the reader alone 2 to 3 s, while the workers waited.
    void give(std::vector<uint8_t>&& buffer)
    {
        const std::lock_guard lock(given_mutex_);
        given_.push_back(std::move(buffer));
    }

    // Whether top_up may keep more.
    bool topping_up() const { return !blocks_.empty() && !ended_ && bytes_ < mark_; }

    // The next block, a kept one first; false once the stream has ended.
    bool next(tour_stream& stream, tour_block& block)
    {
        top_up(stream);
        if (blocks_.empty()) {
            if (!released_) {
                // Drained: the buffers go back, once.
                released_ = true;
                spare_.clear();
                const std::lock_guard lock(given_mutex_);
                given_.clear();
            }
            return !ended_ && stream.next(block);
        }
        std::swap(block, blocks_.front());
        bytes_ -= block.bytes.size();
        // The caller's old buffer is filled again: memory already backed.
        spare_.push_back(std::move(blocks_.front().bytes));
        blocks_.pop_front();
        return true;
    }

private:
    void keep_one(tour_stream& stream)
    {
        blocks_.emplace_back();
        if (spare_.empty()) {
            const std::lock_guard lock(given_mutex_);
            std::swap(spare_, given_);
        }
        if (!spare_.empty()) {
            blocks_.back().bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        if (!stream.next(blocks_.back())) {
            blocks_.pop_back();
            ended_ = true;
        } else {
            bytes_ += blocks_.back().bytes.size();
        }
    }

    std::deque<tour_block> blocks_;
    std::vector<std::vector<uint8_t>> spare_;  // buffers to fill again, while blocks are kept
    std::mutex given_mutex_;
    std::vector<std::vector<uint8_t>> given_;  // buffers given by other threads
    size_t bytes_ = 0;                         // in blocks_
    size_t mark_ = 0;                          // kept while the pages were taken
    bool ended_ = false;
    bool released_ = false;  // the buffers, once no block is kept
};
