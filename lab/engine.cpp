#include "engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "search.h"

volatile std::sig_atomic_t stop_signal = 0;

size_t memory_needed(const run_setup& setup) { return setup.hashes.size() * hash_counts::bytes_needed(setup.bits); }

// One hash: its keys and values, then its counts; the two stages are apart
// so that the counting could be split further.
struct lab_engine::hash_run {
    hash_run(const hash_entry& e, const run_setup& s, uint8_t* memory)
        : hasher(e, s.key),
          counts(s.bits, memory),
          every(s.every),
          memory(memory),
          bytes(hash_counts::bytes_needed(s.bits))
    {
    }

    // Has the system back every page of the counts now: the first touch of a
    // page costs its zeroing, which would otherwise hold up this hash, and so
    // the search, while the counts fill.
    void take_memory() const
    {
        constexpr size_t PAGE = 4096;
        for (size_t at = 0; at < bytes; at += PAGE) reinterpret_cast<volatile uint8_t*>(memory)[at] = 0;
    }

    void consume(const tour_block& block)
    {
        values.resize(block.tours);
        hasher.hash_block(block, values.data());
        size_t i = 0;
        while (i < values.size()) {
            const uint64_t to_report = every - counts.keys() % every;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(to_report, values.size() - i));
            counts.count(values.data() + i, n);
            i += n;
            if (counts.keys() % every == 0) take_look();
        }
    }

    void take_look()
    {
        look l = counts.snapshot();
        std::lock_guard lock(mutex);
        looks.push_back(std::move(l));
    }

    size_t looks_taken()
    {
        std::lock_guard lock(mutex);
        return looks.size();
    }

    key_hasher hasher;
    hash_counts counts;
    const uint64_t every;
    uint8_t* const memory;
    const size_t bytes;
    std::vector<uint32_t> values;
    std::mutex mutex;
    std::vector<look> looks;  // at each report boundary reached
};

lab_engine::lab_engine(const run_setup& setup, uint8_t* memory) : setup_(setup)
{
    const size_t each = hash_counts::bytes_needed(setup.bits);
    for (size_t i = 0; i < setup.hashes.size(); ++i)
        runs_.push_back(std::make_unique<hash_run>(setup.hashes[i], setup, memory + i * each));
}

lab_engine::~lab_engine() = default;

namespace {

// Blocks handed out and not yet done by every worker.
constexpr size_t RING = 8;

// Blocks kept while the workers take their memory: about 64 MiB, some half
// a second of the search.
constexpr size_t EARLY_BLOCKS = 512;

// The blocks between the thread that reads the stream and the workers: each
// worker goes through every block in order, for its own hashes.
struct block_ring {
    tour_block slots[RING];
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t published = 0;      // blocks handed out
    std::vector<uint64_t> done;  // blocks each worker has finished
    bool closed = false;
    size_t ready = 0;  // workers whose memory is taken

    uint64_t slowest()
    {
        uint64_t m = published;
        for (uint64_t d : done) m = std::min(m, d);
        return m;
    }
};

}  // namespace

run_result lab_engine::run(tour_stream& stream, const std::function<void(const report_looks&)>& on_report,
                           const std::function<void(uint64_t)>& on_progress)
{
    run_result result;
    size_t printed = 0;
    // Reports every hash has reached, printed in order.
    auto print_ready = [&] {
        size_t ready = SIZE_MAX;
        for (auto& r : runs_) ready = std::min(ready, r->looks_taken());
        for (; printed < ready; ++printed) {
            report_looks looks;
            for (auto& r : runs_) {
                std::lock_guard lock(r->mutex);
                looks.push_back(r->looks[printed]);
            }
            on_report(looks);
        }
    };

    uint64_t handed = 0;
    using clock = std::chrono::steady_clock;
    auto last_progress = clock::now();
    auto progress = [&] {
        const auto now = clock::now();
        if (now - last_progress < std::chrono::milliseconds(500)) return;
        last_progress = now;
        on_progress(handed);
    };

    const size_t workers = setup_.threads <= 1 ? 0 : std::min<size_t>(setup_.threads - 1, runs_.size());
    if (workers == 0) {
        tour_block block;
        while (!stop_signal && stream.next(block)) {
            for (auto& r : runs_) r->consume(block);
            handed += block.tours;
            print_ready();
            progress();
        }
    } else {
        block_ring ring;
        ring.done.assign(workers, 0);
        std::vector<std::thread> threads;
        for (size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                if (setup_.take_memory_first) {
                    for (size_t h = w; h < runs_.size(); h += workers) runs_[h]->take_memory();
                    std::lock_guard lock(ring.mutex);
                    ++ring.ready;
                }
                for (uint64_t seq = 0;; ++seq) {
                    {
                        std::unique_lock lock(ring.mutex);
                        ring.changed.wait(lock, [&] { return ring.published > seq || ring.closed; });
                        if (ring.published == seq) return;
                    }
                    const tour_block& block = ring.slots[seq % RING];
                    for (size_t h = w; h < runs_.size(); h += workers) runs_[h]->consume(block);
                    {
                        std::lock_guard lock(ring.mutex);
                        ring.done[w] = seq + 1;
                    }
                    ring.changed.notify_all();
                }
            });
        // Whatever the stream or a report throws, the workers are stopped
        // and joined before it goes on.
        std::exception_ptr failure;
        try {
            // While the workers take their memory, the search goes on: its
            // blocks wait here, up to EARLY_BLOCKS of them.
            std::deque<tour_block> early;
            bool ended = false;
            while (setup_.take_memory_first && !stop_signal && !ended && early.size() < EARLY_BLOCKS) {
                {
                    std::lock_guard lock(ring.mutex);
                    if (ring.ready == workers) break;
                }
                early.emplace_back();
                if (!stream.next(early.back())) {
                    early.pop_back();
                    ended = true;
                }
            }
            for (uint64_t seq = 0; !stop_signal; ++seq) {
                {
                    std::unique_lock lock(ring.mutex);
                    ring.changed.wait(lock, [&] { return ring.slowest() + RING > seq; });
                }
                // The slot is free: every worker is past it.
                tour_block& slot = ring.slots[seq % RING];
                if (!early.empty()) {
                    std::swap(slot, early.front());
                    early.pop_front();
                } else if (ended || !stream.next(slot)) {
                    break;
                }
                handed += ring.slots[seq % RING].tours;
                {
                    std::lock_guard lock(ring.mutex);
                    ring.published = seq + 1;
                }
                ring.changed.notify_all();
                print_ready();
                progress();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(ring.mutex);
            ring.closed = true;
        }
        ring.changed.notify_all();
        for (std::thread& t : threads) t.join();
        if (failure) std::rethrow_exception(failure);
    }

    // The last report, at the last tour counted, unless a boundary fell there.
    result.tours = runs_.empty() ? 0 : runs_.front()->counts.keys();
    for (auto& r : runs_)
        if (r->looks.empty() || r->looks.back().tours != result.tours) r->take_look();
    print_ready();
    result.interrupted = stop_signal != 0;
    return result;
}

std::vector<std::pair<uint32_t, uint64_t>> lab_engine::deepest() const
{
    std::vector<std::pair<uint32_t, uint64_t>> d;
    for (const auto& r : runs_) {
        const uint32_t j = r->counts.deepest_low();
        d.emplace_back(j, r->counts.low_count(j));
    }
    return d;
}

std::vector<std::vector<deep_tour>> find_deepest(const run_setup& setup, tour_stream& stream, uint64_t tours,
                                                 const std::vector<uint32_t>& slots, size_t most)
{
    std::vector<key_hasher> hashers;
    for (const hash_entry& e : setup.hashes) hashers.emplace_back(e, setup.key);
    std::vector<std::vector<deep_tour>> found(setup.hashes.size());
    const uint32_t mask = (uint32_t{1} << setup.bits) - 1;
    std::vector<uint32_t> values;
    struct hit {
        uint64_t tour;  // in the block
        size_t hash, index;
        bool operator<(const hit& o) const { return tour < o.tour; }
    };
    std::vector<hit> hits;
    int path[SQUARES] = {};
    tour_block block;
    uint64_t seen = 0;
    while (seen < tours && stream.next(block)) {
        values.resize(block.tours);
        const uint64_t n = std::min<uint64_t>(block.tours, tours - seen);
        hits.clear();
        for (size_t h = 0; h < hashers.size(); ++h) {
            hashers[h].hash_block(block, values.data());
            for (uint64_t t = 0; t < n; ++t)
                if ((values[t] & mask) == slots[h] && found[h].size() < most) {
                    hits.push_back({t, h, found[h].size()});
                    found[h].push_back({seen + t + 1, std::string()});
                }
        }
        // The texts of the tours found, from one more reading of the records.
        std::stable_sort(hits.begin(), hits.end());
        const uint8_t* p = block.bytes.data();
        auto next = hits.begin();
        for (uint64_t t = 0; t < block.tours; ++t) {
            const int f = *p++;
            for (int i = f; i < SQUARES; ++i) path[i] = *p++;
            for (; next != hits.end() && next->tour == t; ++next) {
                std::string& text = found[next->hash][next->index].text;
                for (int sq : path) {
                    text.push_back(file_letter(sq));
                    text.push_back(rank_digit(sq));
                }
            }
        }
        seen += block.tours;
    }
    return found;
}
