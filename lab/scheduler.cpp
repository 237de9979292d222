#include "scheduler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "squares.h"

namespace {

// How soon a waiting reader sees a stop asked by a signal.
constexpr auto STOP_SEEN = std::chrono::milliseconds(20);

// The queue between the stream and the threads, and the tasks they take
// from it: making the values of a block (every hash's, the keys made once),
// and counting a block for a part of one hash's counts. A part counts the
// blocks in order, on one thread at a time. Without workers the caller
// takes the tasks between the blocks it reads.
class count_scheduler {
public:
    count_scheduler(const run_setup& setup, std::vector<std::unique_ptr<count_window>>& windows, uint8_t* memory,
                    size_t block_bytes, const std::function<void(const double*, uint64_t)>& timed,
                    const wide_windows& wide, const stop_request& stop)
        : setup_(setup),
          stop_(stop),
          timed_(timed),
          wide_(wide),
          workers_(windows.empty() ? 0 : static_cast<size_t>(std::max(0, setup.workers))),
          memory_(memory),
          page_threads_(windows.empty() ? 0 : std::max(0, setup.page_threads))
    {
        size_t sources = 0;
        for (size_t w = 0; w < windows.size(); ++w) {
            for (auto& p : windows[w]->parts)
                if (p->here) {
                    parts_.push_back(p.get());
                    window_of_.push_back(w);
                }
            sources_.push_back(windows[w]->source);
            sources = std::max(sources, windows[w]->source + 1);
        }
        // Values are made no further ahead of the slowest part than this
        // many blocks: every thread has one to make and one to count.
        values_.resize(std::max<size_t>(8, 2 * workers_ + 2));
        for (auto& v : values_) v.of.resize(sources);
        blocks_.resize(std::max<size_t>(1, setup.queue_bytes / std::max<size_t>(1, block_bytes)));
        done_.assign(parts_.size(), 0);
        counting_.assign(parts_.size(), 0);
    }

    // Hands the stream's blocks to the tasks until it ends or a stop is
    // asked, then waits until every block handed out is counted; returns the
    // tours handed out. between(tours handed out) is called on this thread
    // after each block and each task of the caller's.
    uint64_t run(tour_stream& stream, const std::function<void(uint64_t)>& between)
    {
        std::vector<std::thread> threads;
        std::exception_ptr failure;
        uint64_t handed = 0;
        // Whatever the stream, a report or a thread's start throws, the
        // workers are stopped and joined before it goes on.
        try {
            for (int t = 0; t < page_threads_; ++t) threads.emplace_back([this, t] { take_pages(t); });
            for (size_t w = 0; w < workers_; ++w) threads.emplace_back([this] { work(); });
            handed = feed(stream, between);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads) t.join();
        if (!failure) failure = failure_;
        if (failure) std::rethrow_exception(failure);
        return handed;
    }

private:
    struct task {
        enum { none, hash, count } what = none;
        uint64_t block = 0;
        size_t part = 0;
    };
    // A block and the tour before it, from which its first key is made.
    struct queued_block {
        tour_block block;
        uint8_t before[SQUARES] = {};
    };
    // Every window's values of one block, and the wide hashes' whole values.
    struct value_set {
        std::vector<std::vector<uint32_t>> of;
        std::vector<std::vector<hash_value>> wide;
        uint64_t block = 0;  // 1 + the number of the block whose values these are, once made
    };

    uint64_t feed(tour_stream& stream, const std::function<void(uint64_t)>& between)
    {
        std::array<uint8_t, SQUARES> last{};  // the last tour handed out
        uint64_t handed = 0;
        // Spread over processes, the stream itself ends on a stop, in every
        // process at once.
        for (uint64_t n = 0; setup_.peers || !stop_.asked(); ++n) {
            make_room(stream, [&] { between(handed); });
            if (failed()) break;
            // The place is free: every part is past the block it held. It
            // takes the buffer given back last, whose pages are backed and
            // warm; the stream keeps it and hands over one it has filled.
            queued_block& q = blocks_[n % blocks_.size()];
            give_back_buffers();
            if (!spare_.empty()) {
                q.block.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            if (!stream.next(q.block)) break;
            std::copy(last.begin(), last.end(), q.before);
            std::copy_n(q.block.last, SQUARES, last.begin());
            handed += q.block.tours;
            {
                std::lock_guard lock(mutex_);
                published_ = n + 1;
            }
            changed_.notify_all();
            between(handed);
        }
        if (workers_ == 0) {
            wait_for_pages();
            while (run_one()) between(handed);
        }
        return handed;
    }

    // Has the system back the pages that begin in the thread's share of the
    // counts (they lie end to end) now: the first touch of a page costs its
    // zeroing, which would otherwise hold up the counts, and so the search,
    // while they fill. Since it writes to them, no count is made until
    // every page is taken.
    void take_pages(int thread)
    {
        constexpr size_t PAGE = 4096;
        const size_t bytes = memory_needed(setup_), threads = static_cast<size_t>(page_threads_);
        const size_t from = bytes * static_cast<size_t>(thread) / threads;
        const size_t to = bytes * static_cast<size_t>(thread + 1) / threads;
        for (size_t at = (from + PAGE - 1) / PAGE * PAGE; at < to; at += PAGE)
            reinterpret_cast<volatile uint8_t*>(memory_)[at] = 0;
        {
            std::lock_guard lock(mutex_);
            ++pages_taken_;
        }
        changed_.notify_all();
    }

    bool pages_taken() const { return pages_taken_ == page_threads_; }  // under the lock

    // Spread over processes, a stop leaves the blocks in the queue: the
    // output ends at the last report every part reached, whatever this
    // process still has, and the launcher gives the processes little time.
    bool abandoned() const { return setup_.peers && stop_.asked(); }

    bool failed()
    {
        std::lock_guard lock(mutex_);
        return failure_ != nullptr;
    }

    void wait_for_pages()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pages_taken(); });
    }

    // The buffers of the blocks every part has counted go back to the
    // spares: a run holds no more of them than it has had blocks in the
    // queue at once.
    void give_back_buffers()
    {
        uint64_t free_from;
        {
            std::lock_guard lock(mutex_);
            free_from = slowest();
        }
        for (; given_back_ < free_from; ++given_back_)
            spare_.push_back(std::move(blocks_[given_back_ % blocks_.size()].block.bytes));
    }

    // Waits until the next block has a place. Without workers the caller
    // hashes and counts meanwhile: a block the stream has ready is read
    // first, so that the search goes on, and the stream is waited on only
    // when no task is ready; with no place free either, the counts wait for
    // their pages, and the caller with them.
    void make_room(tour_stream& stream, const std::function<void()>& after_task)
    {
        std::unique_lock lock(mutex_);
        if (workers_ > 0) {
            // A signal's stop comes without a notice: it is looked at now and then.
            while (!changed_.wait_for(lock, STOP_SEEN, [&] { return has_room() || failure_ || abandoned(); })) {}
            return;
        }
        for (;;) {
            const bool room = has_room();
            lock.unlock();
            if (room && stream.ready()) return;
            if (run_one()) {
                after_task();
            } else if (room || abandoned()) {
                return;
            } else {
                wait_for_pages();
            }
            lock.lock();
        }
    }

    // A worker: tasks until the queue is closed, every block has been taken
    // to hash and the pages are taken; what the others still make ready
    // then, they count.
    void work()
    {
        try {
            std::vector<key_hasher> hashers = make_hashers();
            std::unique_lock lock(mutex_);
            for (;;) {
                task t;
                changed_.wait(lock, [&] {
                    t = failure_ ? task{} : take();
                    return t.what != task::none || failure_ || (closed_ && unhashed_ == published_ && pages_taken()) ||
                           (closed_ && abandoned());
                });
                if (t.what == task::none) return;
                lock.unlock();
                perform(t, hashers);
                lock.lock();
                finish(t);
                changed_.notify_all();
            }
        } catch (...) {
            // Memory refused for a block's values: the run stops, and the
            // reader says why.
            {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    // The caller's task, if one is ready.
    bool run_one()
    {
        task t;
        {
            std::lock_guard lock(mutex_);
            t = take();
        }
        if (t.what == task::none) return false;
        if (caller_hashers_.empty()) caller_hashers_ = make_hashers();
        perform(t, caller_hashers_);
        std::lock_guard lock(mutex_);
        finish(t);
        return true;
    }

    std::vector<key_hasher> make_hashers() const
    {
        std::vector<key_hasher> hashers;
        for (const hash_entry& e : setup_.hashes) hashers.emplace_back(e, setup_.key);
        return hashers;
    }

    // Under the lock: the block every part has counted.
    uint64_t slowest() const
    {
        uint64_t m = published_;
        for (uint64_t d : done_) m = std::min(m, d);
        return m;
    }
    bool has_room() const { return published_ < slowest() + blocks_.size(); }

    // Under the lock, the next task, taken: once the pages are taken, the
    // part furthest behind whose next block has its values, so that the
    // places come free; otherwise the next block's values, while a set is
    // free for them.
    task take()
    {
        task t;
        if (abandoned()) return t;
        for (size_t u = 0; u < parts_.size() && pages_taken(); ++u) {
            const uint64_t b = done_[u];
            if (counting_[u] || b >= published_ || values_[b % values_.size()].block != b + 1) continue;
            if (t.what == task::none || b < t.block) t = {task::count, b, u};
        }
        if (t.what == task::count) {
            counting_[t.part] = 1;
        } else if (!parts_.empty() && unhashed_ < published_ && unhashed_ < slowest() + values_.size()) {
            t = {task::hash, unhashed_++, 0};
        }
        return t;
    }

    void perform(const task& t, std::vector<key_hasher>& hashers)
    {
        const queued_block& q = blocks_[t.block % blocks_.size()];
        value_set& v = values_[t.block % values_.size()];
        if (t.what == task::count) {
            const size_t window = window_of_[t.part];
            const int w = wide_.of_window[window];
            parts_[t.part]->count(v.of[sources_[window]].data(), w >= 0 ? v.wide[w].data() : nullptr, q.block.tours);
            return;
        }
        std::vector<uint32_t*> out(v.of.size());
        for (size_t h = 0; h < v.of.size(); ++h) {
            v.of[h].resize(q.block.tours);
            out[h] = v.of[h].data();
        }
        std::vector<hash_value*> full(hashers.size(), nullptr);
        v.wide.resize(wide_.hashes.size());
        for (size_t w = 0; w < wide_.hashes.size(); ++w) {
            v.wide[w].resize(q.block.tours);
            full[wide_.hashes[w]] = v.wide[w].data();
        }
        std::vector<double> ns(hashers.size());
        key_hasher::hash_blocks(hashers, q.block, q.before, out.data(), ns.data(), full.data());
        timed_(ns.data(), q.block.tours);
    }

    // Under the lock.
    void finish(const task& t)
    {
        if (t.what == task::count) {
            counting_[t.part] = 0;
            done_[t.part] = t.block + 1;
        } else {
            values_[t.block % values_.size()].block = t.block + 1;
        }
    }

    const run_setup& setup_;
    const stop_request& stop_;
    const std::function<void(const double*, uint64_t)>& timed_;  // each hash's nanoseconds on a block, and its tours
    const wide_windows& wide_;
    const size_t workers_;
    uint8_t* const memory_;
    const int page_threads_;
    std::vector<count_part*> parts_;  // those counted here
    std::vector<size_t> window_of_;   // of each of them
    std::vector<size_t> sources_;     // of each window: the window of the values it counts
    std::vector<key_hasher> caller_hashers_;
    // The reader's: the buffers given back, and the first block whose buffer is not.
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t given_back_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex:
    std::vector<queued_block> blocks_;  // block n in blocks_[n % size], until every part has counted it
    std::vector<value_set> values_;     // block n's in values_[n % size]
    uint64_t published_ = 0;            // blocks handed out
    uint64_t unhashed_ = 0;             // the first block no thread has taken to hash
    std::vector<uint64_t> done_;        // blocks each part has counted
    std::vector<char> counting_;        // whether the part is being counted
    int pages_taken_ = 0;               // page threads that have taken their share
    bool closed_ = false;
    std::exception_ptr failure_;  // a worker's, which stops the run
};

}  // namespace

uint64_t schedule_counts(const run_setup& setup, std::vector<std::unique_ptr<count_window>>& windows,
                         const wide_windows& wide, uint8_t* memory, tour_stream& stream, const stop_request& stop,
                         const std::function<void(const double*, uint64_t)>& timed,
                         const std::function<void(uint64_t)>& between)
{
    return count_scheduler(setup, windows, memory, stream.block_bytes(), timed, wide, stop).run(stream, between);
}
