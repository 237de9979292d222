// The search split across worker threads, its tours handed over in the
// search's order.
//
// Each worker runs a search of its own (its path, its counts), and all of
// them share their remembered states: a state one worker has searched is
// replayed by all.
//
// The work is an ordered list of jobs. A job is a partial path and what of it
// remains: either its whole subtree, or at some depths of the path the moves
// that come after the path's own move in the move list. The tours of the
// jobs, one after the other, are the tours of the plain recursion in order.
// An idle worker takes the earliest job nobody has taken. Once it has found a
// budget of tours in it, it gives away what the job holds above a fixed depth
// of the path: at each such depth of its latest tour, the moves after the
// tour's own, as a job for each depth, deepest first. Those are the tours of
// the plain recursion that follow the ones below that depth, which the worker
// goes on with itself, so a large subtree spreads over every worker at once
// while each worker's own search runs on through small subtrees unbroken,
// and the states it is remembering are completed and kept. The worker's sink
// stops its search at the first tour that is no longer its own.
//
// The tours go into pieces of a fixed size, each in a buffer and each an entry
// of the list, so that the reader hands them over in the list's order. A
// piece waits in its buffer until every piece before it has been handed over;
// a worker takes a job or starts a new piece only when a buffer is free, so the
// buffers bound both the memory and how far the workers run ahead of the
// reader.
#ifdef __AVX512BW__
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "move_list.h"
#include "parallel_tours.h"
#include "remembered.h"
#include "search.h"
#include "tour_record.h"

namespace {

using u8 = uint8_t;

constexpr int NONE = -1;
constexpr size_t RECORD_MAX = tour_record::MOST;

// Jobs and pieces live in entries of one list, in the search's order.
enum : u8 { UNCLAIMED, RUNNING, DONE };

struct entry {
    // The job: the squares path[0..length). With whole, the subtree of that
    // path; then, for each depth d from length - 1 down to floor, the moves of
    // the row of path[d - 1] that come after path[d].
    u8 path[SQUARES];
    u8 length;
    u8 floor;
    u8 whole;
    u8 state;
    int32_t next;  // the following entry in order, NONE at the end
    // The piece, once claimed: its buffer; once done, its size and last tour.
    int32_t buffer;
    uint32_t bytes;
    uint64_t tours;
    u8 last[SQUARES];
};

// The moves of the row of path[d - 1] after path[d].
const int* after(const u8* path, int d)
{
    const int* t = list[path[d - 1]];
    while (*t != path[d]) ++t;
    return t + 1;
}

// The jobs that hold the moves left at the depths floor..merge - 1 of the
// tour last: at each such depth d, the moves after last[d] that are free
// there. Written deepest first, as they come in the search's order; returns
// how many.
int given_away(const u8* last, int floor, int merge, entry* out)
{
    int place[SQUARES + 1];
    for (int i = 0; i < SQUARES; ++i) place[last[i]] = i;
    int n = 0;
    for (int d = merge - 1; d >= floor; --d)
        for (const int* t = after(last, d); *t != 0; ++t)
            if (place[*t] > d) {
                entry& e = out[n++];
                e = entry{};
                std::memcpy(e.path, last, SQUARES);
                e.length = static_cast<u8>(d + 1);
                e.floor = static_cast<u8>(d);
                e.state = UNCLAIMED;
                e.buffer = NONE;
                break;
            }
    return n;
}

// The list, the buffers and what the workers and the reader wait on, behind one
// lock held for a few hundred nanoseconds at a time.
class work_list {
public:
    work_list(const int* prefix, int length, int buffers, size_t buffer_bytes, int workers)
        : buffer_bytes_((buffer_bytes + 63) / 64 * 64), buffers_(new (std::align_val_t{64}) u8[buffer_bytes_ * buffers])
    {
        // Entries not waiting for a worker hold a buffer each, or are a
        // worker's next piece waiting for one; those waiting for a worker come
        // in runs, one after each of the others and one at the start, of at
        // most one job per depth of the path.
        const int entries = buffers + workers + SQUARES * (buffers + workers + 1);
        entries_.resize(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) entries_[i].next = i + 1 < entries ? i + 1 : NONE;
        for (int s = 0; s < buffers; ++s) free_buffers_.push_back(s);
        entry& first = entries_[0];
        for (int i = 0; i < length; ++i) first.path[i] = static_cast<u8>(prefix[i]);
        first.length = static_cast<u8>(length);
        first.floor = static_cast<u8>(length);
        first.whole = 1;
        first.state = UNCLAIMED;
        first.next = NONE;
        head_ = 0;
        free_entry_ = 1;
        unclaimed_ = 1;
    }

    size_t buffer_bytes() const { return buffer_bytes_; }
    u8* buffer(int s) const { return buffers_.get() + static_cast<size_t>(s) * buffer_bytes_; }
    const entry& at(int e) const { return entries_[e]; }

    // The earliest job nobody has taken, once it may have a buffer, as RUNNING
    // with its buffer; NONE once the list is stopped.
    int claim()
    {
        std::unique_lock lock(m_);
        int e = NONE;
        workers_wait_.wait(lock, [&] {
            if (stopped_) return true;
            if (unclaimed_ == 0 || free_buffers_.empty()) return false;
            e = head_;
            while (e != NONE && entries_[e].state != UNCLAIMED) e = entries_[e].next;
            return e != NONE && may_take_buffer(e);
        });
        if (stopped_) return NONE;
        entries_[e].state = RUNNING;
        entries_[e].buffer = take_buffer();
        --unclaimed_;
        return e;
    }

    // Puts the jobs after entry at, for any worker.
    void give_away(int at, const entry* jobs, int n)
    {
        {
            const std::lock_guard lock(m_);
            insert_after(at, jobs, n);
            unclaimed_ += n;
        }
        workers_wait_.notify_all();
    }

    // Marks the piece of entry e done, its bytes, tours and last tour; with
    // more, the job goes on in a new piece right after it, once a buffer is free
    // for that: returns its entry, NONE without more or once stopped.
    int close(int e, uint32_t bytes, uint64_t tours, const u8* last, bool more)
    {
        std::unique_lock lock(m_);
        entry& done = entries_[e];
        done.bytes = bytes;
        done.tours = tours;
        std::memcpy(done.last, last, SQUARES);
        done.state = DONE;
        int next = NONE;
        if (more) {
            entry going_on{};
            going_on.state = RUNNING;
            going_on.buffer = NONE;
            next = insert_after(e, &going_on, 1);
        }
        reader_wait_.notify_one();
        // A worker that ends its piece may let another take the last buffer.
        workers_wait_.notify_all();
        if (!more) return NONE;
        workers_wait_.wait(lock, [&] { return stopped_ || (!free_buffers_.empty() && may_take_buffer(next)); });
        if (stopped_) return NONE;
        entries_[next].buffer = take_buffer();
        return next;
    }

    // The first done entries from the head, up to n of them or about bytes
    // in all, into run; waits for one. Returns how many, 0 once every job is
    // done and handed over.
    int take_done(int* run, int n, size_t bytes)
    {
        std::unique_lock lock(m_);
        int got = 0;
        reader_wait_.wait(lock, [&] {
            if (failure_) std::rethrow_exception(failure_);
            got = done_run(run, n, bytes);
            return got > 0 || head_ == NONE;
        });
        return got;
    }

    // Whether a run of done entries of about bytes, or the list's end, is
    // there to take.
    bool run_ready(int n, size_t bytes)
    {
        const std::lock_guard lock(m_);
        int i = 0;
        size_t sum = 0;
        for (int e = head_; e != NONE && i < n && sum < bytes; e = entries_[e].next, ++i) {
            if (entries_[e].state != DONE) return false;
            sum += entries_[e].bytes;
        }
        return true;
    }

    // Gives the buffers and entries of run[0..n) back: they lead the list.
    void release(const int* run, int n)
    {
        {
            const std::lock_guard lock(m_);
            for (int i = 0; i < n; ++i) {
                entry& e = entries_[run[i]];
                free_buffers_.push_back(e.buffer);
                head_ = e.next;
                e.next = free_entry_;
                free_entry_ = run[i];
            }
        }
        workers_wait_.notify_all();
    }

    // A worker that fails stops the list; the reader rethrows its failure.
    void fail(std::exception_ptr failure)
    {
        {
            const std::lock_guard lock(m_);
            if (!failure_) failure_ = std::move(failure);
        }
        reader_wait_.notify_all();
        stop();
    }

    void stop()
    {
        {
            const std::lock_guard lock(m_);
            stopped_ = true;
            stop_flag.store(true, std::memory_order_relaxed);
        }
        workers_wait_.notify_all();
    }

    // Set once stopped: the workers' sinks look at it at every tour.
    std::atomic<bool> stop_flag{false};

private:
    // Whether entry e may take a buffer now: the last free buffer goes only to the
    // earliest entry not done, so that the reader can always get on (the buffers
    // of the pieces before that entry are all on their way back).
    bool may_take_buffer(int e) const
    {
        if (free_buffers_.size() != 1) return !free_buffers_.empty();
        int x = head_;
        while (x != NONE && entries_[x].state == DONE) x = entries_[x].next;
        return x == e;
    }

    int take_buffer()
    {
        const int s = free_buffers_.back();
        free_buffers_.pop_back();
        return s;
    }

    // Puts entries after entry at, in order; returns the last one put.
    int insert_after(int at, const entry* put, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int r = free_entry_;
            if (r == NONE) std::abort();  // the list is sized so that this cannot happen
            free_entry_ = entries_[r].next;
            entries_[r] = put[i];
            entries_[r].next = entries_[at].next;
            entries_[at].next = r;
            at = r;
        }
        return at;
    }

    int done_run(int* run, int n, size_t bytes) const
    {
        int got = 0;
        size_t sum = 0;
        for (int e = head_; e != NONE && got < n && sum < bytes && entries_[e].state == DONE; e = entries_[e].next) {
            run[got++] = e;
            sum += entries_[e].bytes;
        }
        return got;
    }

    // The buffers start on a cache line, as the workers' streaming stores want.
    struct aligned_delete {
        void operator()(u8* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    const size_t buffer_bytes_;
    const std::unique_ptr<u8[], aligned_delete> buffers_;
    std::mutex m_;
    std::condition_variable workers_wait_, reader_wait_;
    std::vector<entry> entries_;
    std::vector<int> free_buffers_;
    int head_ = NONE;        // the first entry not handed over, NONE once all are
    int free_entry_ = NONE;  // chain of unused entries
    int unclaimed_ = 0;      // entries waiting for a worker
    bool stopped_ = false;
    std::exception_ptr failure_;
};

constexpr size_t STAGE_BYTES = 4096;

struct worker_plan {
    uint64_t first_budget;
    uint64_t max_budget;
    int merge_depth;
    subtree_share share;
};

// One worker: its search, the job, the piece being written and the tours of
// the job so far. The first record of a piece holds its whole tour (f = 0);
// the reader shortens it against the previous piece's last tour.
class worker {
public:
    worker(work_list& list, remembered::shared_states& states, const worker_plan& plan)
        : list_(list), plan_(plan), search_(new tour_search<remembered::shared_view, subtree_share>(states))
    {
        search_->take_subtrees(plan.share);
    }

    void work()
    {
        uint64_t budget = plan_.first_budget;
        while ((current_ = list_.claim()) != NONE) {
            const entry job = list_.at(current_);
            floor_ = job.floor;
            split_ = false;
            budget_ = budget;
            job_tours_ = 0;
            start_piece(job.buffer);
            run_job(job);
            if (current_ != NONE) list_.close(current_, static_cast<uint32_t>(flush_piece()), tours_, last_, false);
            budget = std::min(plan_.max_budget, budget > plan_.max_budget / 2 ? plan_.max_budget : budget * 2);
        }
    }

private:
    void start_piece(int buffer)
    {
        out_ = list_.buffer(buffer);
        used_ = flushed_ = staged_ = 0;
        tours_ = 0;
    }

    // Runs the job's subtrees in order; stops at the first tour that is not
    // this worker's, or once the list is stopped.
    void run_job(const entry& job)
    {
        int path[SQUARES];
        const int n = job.length;
        for (int i = 0; i < n; ++i) path[i] = job.path[i];
        const auto sink = [this](const int* tour) { return write_tour(tour); };
        if (job.whole && !search_->run(path, n, sink)) return;
        for (int d = n - 1; d >= job.floor; --d) {
            bool on_path[SQUARES + 1] = {};
            for (int i = 0; i < d; ++i) on_path[path[i]] = true;
            for (const int* t = after(job.path, d); *t != 0; ++t) {
                if (on_path[*t]) continue;
                path[d] = *t;
                if (!search_->run(path, d + 1, sink)) return;
            }
        }
    }

    // Moves the first `bytes` staged bytes (a multiple of 64) to the buffer:
    // records are written to the stage, where they stay in the core's cache,
    // and go to the buffer a few KiB at a time in whole cache lines that bypass
    // the caches, since the reader, on another core, reads them only later.
    void flush_stage(size_t bytes)
    {
        u8* to = out_ + flushed_;
#ifdef __AVX512BW__
        for (size_t i = 0; i < bytes; i += 64)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i), _mm512_load_si512(stage_ + i));
#else
        std::memcpy(to, stage_, bytes);
#endif
        flushed_ += bytes;
        staged_ -= bytes;
        std::memcpy(stage_, stage_ + bytes, staged_);
    }

    // Puts everything staged in the buffer, visible to the reader once the
    // piece is marked done; returns the piece's bytes.
    size_t flush_piece()
    {
        std::memcpy(out_ + flushed_, stage_, staged_);
        flushed_ += staged_;
        staged_ = 0;
#ifdef __AVX512BW__
        _mm_sfence();
#endif
        return used_;
    }

    // The job's budget has run out at the tour last_: the moves left above
    // the merge depth become jobs of their own, after the piece, for any
    // worker. The worker itself goes on with the deeper ones, which come
    // first.
    void give_away()
    {
        split_ = true;
        if (floor_ >= plan_.merge_depth) return;
        entry jobs[SQUARES];
        const int n = given_away(last_, floor_, plan_.merge_depth, jobs);
        floor_ = plan_.merge_depth;
        list_.give_away(current_, jobs, n);
    }

    // A tour of the job: its record goes into the piece. False at the first
    // tour that is no longer this worker's, or once the list is stopped.
    bool write_tour(const int* path)
    {
        if (list_.stop_flag.load(std::memory_order_relaxed)) return false;
        // The first square that changed since the job's previous tour.
        int f = tour_record::changed_from(path, now_, last_);
        if (job_tours_ == 0) f = 0;
        if (f < floor_ && split_) return false;
        if (tours_ == 0) f = 0;
        tour_record::put(stage_ + staged_, f, now_);
        std::memcpy(last_, now_, SQUARES);
        used_ += RECORD_MAX - f;
        staged_ += RECORD_MAX - f;
        if (staged_ >= STAGE_BYTES) flush_stage(STAGE_BYTES);
        ++tours_;
        if (++job_tours_ == budget_) give_away();
        if (list_.buffer_bytes() - used_ < RECORD_MAX) {
            const int next = list_.close(current_, static_cast<uint32_t>(flush_piece()), tours_, last_, true);
            current_ = next;
            if (next == NONE) return false;
            start_piece(list_.at(next).buffer);
        }
        return true;
    }

    work_list& list_;
    const worker_plan plan_;
    const std::unique_ptr<tour_search<remembered::shared_view, subtree_share>> search_;
    int current_ = NONE;  // the entry of the piece being written
    // Once split, a tour that differs from the one before above this depth
    // is no longer this worker's.
    int floor_ = 0;
    bool split_ = false;
    uint64_t budget_ = 0;  // tours of the job before the moves above merge_depth are given away
    uint64_t job_tours_ = 0;
    u8* out_ = nullptr;   // the piece's buffer
    size_t used_ = 0;     // bytes of the piece, those staged included
    size_t flushed_ = 0;  // bytes already in the buffer
    size_t staged_ = 0;
    uint64_t tours_ = 0;  // in the piece
    alignas(64) u8 last_[SQUARES] = {};
    alignas(64) u8 now_[2 * SQUARES] = {};  // the tour as bytes, and room for a record's fixed-size copy
    alignas(64) u8 stage_[STAGE_BYTES + 2 * RECORD_MAX];
};

// Blocks of about this size are handed over when the pieces are ready.
constexpr size_t BLOCK_TARGET = size_t{1} << 20;
constexpr int BLOCK_PIECES = 64;

class parallel_stream final : public tour_stream {
public:
    parallel_stream(const int* prefix, int length, uint64_t count, int workers, const parallel_tuning& tuning)
        : count_(count),
          states_(tuning.state_table_bits, tuning.state_ring_bytes),
          list_(prefix, length, std::max(1, workers * std::max(1, tuning.pieces_per_worker)), tuning.piece_bytes,
                workers)
    {
        if (count_ == 0) return;
        const worker_plan plan{std::max<uint64_t>(1, std::min(tuning.first_budget, count)),
                               std::max<uint64_t>(1, std::min(tuning.max_budget, count)), tuning.merge_depth,
                               tuning.share};
        for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<worker>(list_, states_, plan));
        try {
            for (auto& w : workers_)
                threads_.emplace_back([this, &w] {
                    try {
                        w->work();
                    } catch (...) {
                        list_.fail(std::current_exception());
                    }
                });
        } catch (...) {
            stop();
            throw;
        }
    }

    ~parallel_stream() override { stop(); }
    parallel_stream(const parallel_stream&) = delete;
    parallel_stream& operator=(const parallel_stream&) = delete;

    bool next(tour_block& block) override
    {
        block.bytes.clear();
        block.tours = 0;
        while (delivered_ < count_) {
            int run[BLOCK_PIECES];
            const int n = list_.take_done(run, BLOCK_PIECES, BLOCK_TARGET);
            if (n == 0) break;
            for (int i = 0; i < n && delivered_ < count_; ++i) hand_over(list_.at(run[i]), block);
            list_.release(run, n);
            if (block.tours != 0) {
                std::memcpy(block.last, last_, SQUARES);
                return true;
            }
        }
        return block.tours != 0;
    }

    // A block stops at the first piece that reaches its target.
    size_t block_bytes() const override { return BLOCK_TARGET + list_.buffer_bytes(); }

    // Ready once a whole block is: small blocks cost the threads that take
    // them more handing over than the tours in them are worth.
    bool ready() override { return delivered_ >= count_ || list_.run_ready(BLOCK_PIECES, BLOCK_TARGET); }

private:
    // Appends the piece's tours to block, as many as the count still allows.
    void hand_over(const entry& e, tour_block& block)
    {
        if (e.tours == 0) return;
        const u8* p = list_.buffer(e.buffer);
        size_t bytes = e.bytes;
        uint64_t tours = e.tours;
        const u8* last = e.last;
        u8 cut_last[2 * SQUARES];
        if (tours > count_ - delivered_) {
            tours = count_ - delivered_;
            const u8* r = p;
            for (uint64_t t = 0; t < tours; ++t) {
                int f = 0;
                r = tour_record::get(r, p + e.bytes, cut_last, f);
            }
            bytes = static_cast<size_t>(r - p);
            last = cut_last;
        }
        // The piece's first record holds its whole tour.
        const int f = delivered_ != 0 ? tour_record::first_difference(p + 1, last_) : 0;
        block.bytes.push_back(static_cast<u8>(f));
        block.bytes.insert(block.bytes.end(), p + 1 + f, p + bytes);
        block.tours += tours;
        delivered_ += tours;
        std::memcpy(last_, last, SQUARES);
    }

    void stop()
    {
        list_.stop();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    uint64_t count_;
    uint64_t delivered_ = 0;
    u8 last_[SQUARES] = {};  // the last tour handed over
    remembered::shared_states states_;
    work_list list_;
    std::vector<std::unique_ptr<worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers,
                                            const parallel_tuning& tuning)
{
    if (length < 1 || length > SQUARES) throw std::invalid_argument("a partial path holds 1 to 64 squares");
    bool seen[SQUARES + 1] = {};
    for (int i = 0; i < length; ++i) {
        if (prefix[i] < 1 || prefix[i] > SQUARES || seen[prefix[i]])
            throw std::invalid_argument("a partial path holds distinct squares 1 to 64");
        seen[prefix[i]] = true;
    }
    if (workers < 1) throw std::invalid_argument("a tour stream needs a worker at least");
    if (tuning.piece_bytes < RECORD_MAX || tuning.piece_bytes > UINT32_MAX)
        throw std::invalid_argument("a piece holds 65 bytes at least");
    if (tuning.merge_depth < 1 || tuning.merge_depth > SQUARES)
        throw std::invalid_argument("the merge depth is 1 to 64");
    if (tuning.share.ranks < 1 || tuning.share.rank < 0 || tuning.share.rank >= tuning.share.ranks ||
        tuning.share.depth < 0 || tuning.share.depth > SHARE_DEPTH_MOST)
        throw std::invalid_argument("a share of the subtrees is one of its ranks, at a depth of 0 to 42");
    return std::make_unique<parallel_stream>(prefix, length, count, workers, tuning);
}

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers)
{
    return parallel_tours(prefix, length, count, workers, parallel_tuning{});
}
