// The search's tours from worker processes, handed over in the search's order.
//
// The search keeps its state in process-wide tables, so each worker is a
// process of its own, forked when the stream is made: it has its own copy of
// the board, the path and the remembered states, and runs the same fast
// search as a single run does. Workers and reader meet in one shared mapping
// made before the fork.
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
// and the states it is remembering are completed and kept. The worker stops
// (by throwing from its sink) at the first tour that is no longer its own.
//
// The tours go into pieces of a fixed size, each in a slot of the shared
// mapping and each an entry of the list, so that the reader hands them over
// in the list's order. A piece waits in its slot until every piece before it
// has been handed over; a worker takes a job or starts a new piece only when
// a slot is free, so the slots bound both the memory and how far the workers
// run ahead of the reader.
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __AVX512BW__
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel_tours.h"
#include "search.h"
#include "sink.h"

#ifdef LEAPTRAIL_PROFILE_TRAINING
extern "C" void __gcov_dump();
#endif

namespace {

#ifdef LEAPTRAIL_PROFILE_TRAINING
// A training build's workers are ended by SIGTERM and write what they
// counted first; a killed worker would leave its profile unwritten.
constexpr int END_SIGNAL = SIGTERM;
extern "C" void write_profile_and_end(int)
{
    __gcov_dump();
    _exit(0);
}
#else
constexpr int END_SIGNAL = SIGKILL;
#endif

using u8 = uint8_t;

constexpr int NONE = -1;
constexpr size_t RECORD_MAX = 1 + SQUARES;  // f, then up to 64 squares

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
    // The piece, once claimed: its slot; once done, its size and last tour.
    int32_t slot;
    uint32_t bytes;
    uint64_t tours;
    u8 last[SQUARES];
};

// The list's head and free lists, behind a lock held for a few hundred
// nanoseconds at most; the counts may be read without it, so that idle
// processes do not take the lock only to find nothing to do.
struct control {
    std::atomic<uint32_t> lock;
    std::atomic<int32_t> unclaimed;   // entries waiting for a worker
    std::atomic<int32_t> free_slots;  // slots free to take
    int32_t head;                     // the first entry not handed over, NONE once all are
    int32_t free_entry;               // chain of unused entries
    std::atomic<uint32_t> finished;   // pieces finished so far, for the reader to watch
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the lock and counts are shared between processes");

void pause_briefly(long microseconds)
{
    timespec t{0, microseconds * 1000};
    nanosleep(&t, nullptr);
}

class locked {
public:
    explicit locked(control* c) : c_(c)
    {
        for (int spins = 0; c_->lock.exchange(1, std::memory_order_acquire) != 0;) {
            while (c_->lock.load(std::memory_order_relaxed) != 0)
                if (++spins > 100) sched_yield();
        }
    }
    ~locked() { c_->lock.store(0, std::memory_order_release); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    control* c_;
};

// The shared mapping: control, entries, the stack of free slots, the slots.
struct area {
    control* ctl = nullptr;
    entry* entries = nullptr;
    int32_t* slot_stack = nullptr;
    u8* slots = nullptr;
    size_t slot_bytes = 0;
    void* base = nullptr;
    size_t size = 0;

    u8* slot(int s) const { return slots + static_cast<size_t>(s) * slot_bytes; }
};

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

area map_area(int entries, int slots, size_t slot_bytes)
{
    area a;
    a.slot_bytes = round_up(slot_bytes, 64);
    const size_t at_entries = round_up(sizeof(control), 64);
    const size_t at_stack = round_up(at_entries + sizeof(entry) * static_cast<size_t>(entries), 64);
    const size_t at_slots = round_up(at_stack + sizeof(int32_t) * static_cast<size_t>(slots), 4096);
    a.size = at_slots + a.slot_bytes * static_cast<size_t>(slots);
    a.base = mmap(nullptr, a.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (a.base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "tour stream memory");
    u8* b = static_cast<u8*>(a.base);
    a.ctl = new (b) control{};
    a.entries = reinterpret_cast<entry*>(b + at_entries);
    a.slot_stack = reinterpret_cast<int32_t*>(b + at_stack);
    a.slots = b + at_slots;
    return a;
}

// --- In a worker ----------------------------------------------------------------

// The moves of the row of path[d - 1] after path[d].
const int* after(const u8* path, int d);

constexpr size_t STAGE_BYTES = 4096;

struct worker_plan {
    uint64_t first_budget;
    uint64_t max_budget;
    int merge_depth;
};

// Thrown from the sink at the first tour that is no longer this worker's.
struct left_own_part {};

// What the worker is doing: the job, the piece being written and the tours
// of the job so far. The first record of a piece holds its whole tour (f = 0);
// the reader shortens it against the previous piece's last tour.
struct worker_state {
    const area* a = nullptr;
    worker_plan plan{};
    int current = NONE;  // the entry of the piece being written
    // Once split, a tour that differs from the one before above this depth
    // is no longer this worker's.
    int floor = 0;
    bool split = false;
    uint64_t budget = 0;  // tours of the job before the moves above merge_depth are given away
    uint64_t job_tours = 0;
    u8* out = nullptr;   // the piece's slot
    size_t used = 0;     // bytes of the piece, those staged included
    size_t flushed = 0;  // bytes already in the slot
    size_t staged = 0;
    uint64_t tours = 0;  // in the piece
    alignas(64) u8 last[SQUARES] = {};
    // Records are written here, where they stay in the core's cache, and go
    // to the slot a few KiB at a time in whole cache lines that bypass the
    // caches: the reader, on another core, reads them only later.
    alignas(64) u8 stage[STAGE_BYTES + 2 * RECORD_MAX];
};
worker_state w;

// Moves the first `bytes` staged bytes (a multiple of 64) to the slot.
void flush_stage(size_t bytes)
{
    u8* to = w.out + w.flushed;
#ifdef __AVX512BW__
    for (size_t i = 0; i < bytes; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i), _mm512_load_si512(w.stage + i));
#else
    std::memcpy(to, w.stage, bytes);
#endif
    w.flushed += bytes;
    w.staged -= bytes;
    std::memcpy(w.stage, w.stage + bytes, w.staged);
}

// Puts everything staged in the slot, visible to the reader once the piece is
// marked done.
void flush_piece()
{
    std::memcpy(w.out + w.flushed, w.stage, w.staged);
    w.flushed += w.staged;
    w.staged = 0;
#ifdef __AVX512BW__
    _mm_sfence();
#endif
}

// Whether entry e may take a slot now: the last free slot goes only to the
// earliest entry not done, so that the reader can always get on (the slots
// of the pieces before that entry are all on their way back).
bool may_take_slot(const area& a, int e)
{
    const int free = a.ctl->free_slots.load(std::memory_order_relaxed);
    if (free != 1) return free > 1;
    int x = a.ctl->head;
    while (x != NONE && a.entries[x].state == DONE) x = a.entries[x].next;
    return x == e;
}

int take_slot(const area& a)
{
    const int s = a.ctl->free_slots.load(std::memory_order_relaxed) - 1;
    a.ctl->free_slots.store(s, std::memory_order_relaxed);
    return a.slot_stack[s];
}

// Puts entries after entry at, in order; returns the last one put.
int insert_after(const area& a, int at, const entry* put, int n)
{
    for (int i = 0; i < n; ++i) {
        const int r = a.ctl->free_entry;
        if (r == NONE) std::abort();  // the list is sized so that this cannot happen
        a.ctl->free_entry = a.entries[r].next;
        a.entries[r] = put[i];
        a.entries[r].next = a.entries[at].next;
        a.entries[at].next = r;
        at = r;
    }
    return at;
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
                e.slot = NONE;
                break;
            }
    return n;
}

// The job's budget has run out at the tour w.last: the moves left above the
// merge depth become jobs of their own, after the piece, for any worker. The
// worker itself goes on with the deeper ones, which come first.
void give_away()
{
    w.split = true;
    if (w.floor >= w.plan.merge_depth) return;
    entry jobs[SQUARES];
    const int n = given_away(w.last, w.floor, w.plan.merge_depth, jobs);
    w.floor = w.plan.merge_depth;
    const locked hold(w.a->ctl);
    insert_after(*w.a, w.current, jobs, n);
    w.a->ctl->unclaimed.fetch_add(n, std::memory_order_relaxed);
}

// Hands the piece over as done; with more, the job goes on in a new piece
// right after it, once a slot is free for that.
void close_piece(bool more)
{
    const area& a = *w.a;
    int next = NONE;
    {
        const locked hold(a.ctl);
        entry& done = a.entries[w.current];
        done.bytes = static_cast<uint32_t>(w.used);
        flush_piece();
        done.tours = w.tours;
        std::memcpy(done.last, w.last, SQUARES);
        done.state = DONE;
        if (more) {
            entry going_on{};
            going_on.state = RUNNING;
            going_on.slot = NONE;
            next = insert_after(a, w.current, &going_on, 1);
        }
        a.ctl->finished.fetch_add(1, std::memory_order_relaxed);
    }
    if (!more) return;
    for (;;) {
        if (a.ctl->free_slots.load(std::memory_order_relaxed) > 0) {
            const locked hold(a.ctl);
            if (may_take_slot(a, next)) {
                a.entries[next].slot = take_slot(a);
                break;
            }
        }
        pause_briefly(30);
    }
    w.current = next;
    w.out = a.slot(a.entries[next].slot);
    w.used = w.flushed = w.staged = 0;
    w.tours = 0;
}

void write_tour(const int* path)
{
    int f = 0;  // the first square that changed since the job's previous tour
#ifdef __AVX512BW__
    // The tour as 64 bytes in one register, compared with the one before
    // byte by byte; a masked store writes squares f..63 after the f byte.
    __m512i now = _mm512_zextsi128_si512(_mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path)));
    now = _mm512_inserti32x4(now, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 16)), 1);
    now = _mm512_inserti32x4(now, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 32)), 2);
    now = _mm512_inserti32x4(now, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 48)), 3);
    // Two tours differ in three squares at least; the top bit only keeps f
    // within 0..63.
    if (w.job_tours != 0)
        f = std::countr_zero(_mm512_cmpneq_epi8_mask(now, _mm512_load_si512(w.last)) | uint64_t{1} << 63);
    if (f < w.floor && w.split) throw left_own_part{};
    if (w.tours == 0) f = 0;
    u8* o = w.stage + w.staged;
    o[0] = static_cast<u8>(f);
    _mm512_mask_storeu_epi8(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(o) + 1 - f), ~uint64_t{0} << f, now);
    _mm512_store_si512(w.last, now);
#else
    if (w.job_tours != 0)
        while (f < SQUARES - 1 && path[f] == w.last[f]) ++f;
    if (f < w.floor && w.split) throw left_own_part{};
    if (w.tours == 0) f = 0;
    u8* o = w.stage + w.staged;
    o[0] = static_cast<u8>(f);
    for (int i = f; i < SQUARES; ++i) o[1 + i - f] = w.last[i] = static_cast<u8>(path[i]);
#endif
    w.used += RECORD_MAX - f;
    w.staged += RECORD_MAX - f;
    if (w.staged >= STAGE_BYTES) flush_stage(STAGE_BYTES);
    ++w.tours;
    if (++w.job_tours == w.budget) give_away();
    if (w.a->slot_bytes - w.used < RECORD_MAX) close_piece(true);
}

// Puts path[0..n) on the board as the search's path.
void lay(const u8* path, int n)
{
    std::fill(std::begin(board), std::end(board), 0);
    for (int i = 0; i < n; ++i) {
        moves[i] = path[i];
        board[path[i]] = 1;
    }
    k = n;
}

// The moves of the row of path[d - 1] after path[d].
const int* after(const u8* path, int d)
{
    const int* t = list[path[d - 1]];
    while (*t != path[d]) ++t;
    return t + 1;
}

void run_job(const entry& job)
{
    const int n = job.length;
    if (job.whole) {
        lay(job.path, n - 1);
        search_tours(job.path[n - 1]);
    } else {
        lay(job.path, n);
    }
    for (int d = n - 1; d >= job.floor; --d) {
        board[job.path[d]] = 0;
        k = d;
        for (const int* t = after(job.path, d); *t != 0; ++t)
            if (board[*t] == 0) search_tours(*t);
    }
}

// Takes the earliest job nobody has taken, once it may have a slot.
int claim(const area& a)
{
    for (;;) {
        if (a.ctl->unclaimed.load(std::memory_order_relaxed) > 0 &&
            a.ctl->free_slots.load(std::memory_order_relaxed) > 0) {
            const locked hold(a.ctl);
            int e = a.ctl->head;
            while (e != NONE && a.entries[e].state != UNCLAIMED) e = a.entries[e].next;
            if (e != NONE && may_take_slot(a, e)) {
                a.entries[e].state = RUNNING;
                a.entries[e].slot = take_slot(a);
                a.ctl->unclaimed.fetch_sub(1, std::memory_order_relaxed);
                return e;
            }
        }
        pause_briefly(30);
    }
}

[[noreturn]] void work(const area& a, const worker_plan& plan, pid_t parent)
{
    // The worker ends with the process that made it, and leaves Ctrl-C and
    // SIGTERM to it: that process ends the workers when it is done.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    std::signal(SIGINT, SIG_IGN);
#ifdef LEAPTRAIL_PROFILE_TRAINING
    std::signal(SIGTERM, write_profile_and_end);
#else
    std::signal(SIGTERM, SIG_IGN);
#endif
    prctl(PR_SET_TIMERSLACK, 1000UL);

    try {
        tour_sink = write_tour;
        limit = 0;
        w.a = &a;
        w.plan = plan;
        uint64_t budget = plan.first_budget;
        for (;;) {
            w.current = claim(a);
            const entry job = a.entries[w.current];
            w.floor = job.floor;
            w.split = false;
            w.budget = budget;
            w.job_tours = 0;
            w.out = a.slot(job.slot);
            w.used = w.flushed = w.staged = 0;
            w.tours = 0;
            try {
                run_job(job);
            } catch (const left_own_part&) {
            }
            close_piece(false);
            budget = std::min(plan.max_budget, budget > plan.max_budget / 2 ? plan.max_budget : budget * 2);
        }
    } catch (...) {
    }
    _exit(70);
}

// --- In the reader ----------------------------------------------------------------

// Blocks of about this size are handed over when the pieces are ready.
constexpr size_t BLOCK_TARGET = size_t{1} << 20;

class parallel_stream final : public tour_stream {
public:
    parallel_stream(const int* prefix, int length, uint64_t count, int workers, const parallel_tuning& tuning)
        : count_(count)
    {
        if (count_ == 0) return;
        const int slots = std::max(1, workers * std::max(1, tuning.pieces_per_worker));
        // Entries not waiting for a worker hold a slot each, or are a
        // worker's next piece waiting for one; those waiting for a worker come
        // in runs, one after each of the others and one at the start, of at
        // most one job per depth of the path.
        const int entries = slots + workers + SQUARES * (slots + workers + 1);
        a_ = map_area(entries, slots, tuning.piece_bytes);
        for (int i = 0; i < entries; ++i) a_.entries[i].next = i + 1 < entries ? i + 1 : NONE;
        for (int s = 0; s < slots; ++s) a_.slot_stack[s] = s;
        entry& first = a_.entries[0];
        for (int i = 0; i < length; ++i) first.path[i] = static_cast<u8>(prefix[i]);
        first.length = static_cast<u8>(length);
        first.floor = static_cast<u8>(length);
        first.whole = 1;
        first.state = UNCLAIMED;
        first.next = NONE;
        a_.ctl->head = 0;
        a_.ctl->free_entry = 1;
        a_.ctl->unclaimed.store(1);
        a_.ctl->free_slots.store(slots);

        const worker_plan plan{std::max<uint64_t>(1, std::min(tuning.first_budget, count)),
                               std::max<uint64_t>(1, std::min(tuning.max_budget, count)), tuning.merge_depth};
        // Once for all streams: the states stay true from one to the next.
        static const bool shared = search_share_states();
        (void)shared;
        const pid_t parent = getpid();
        for (int i = 0; i < workers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) work(a_, plan, parent);
            if (pid < 0) {
                const int error = errno;
                stop();
                throw std::system_error(error, std::generic_category(), "tour stream worker");
            }
            pids_.push_back(pid);
        }
    }

    ~parallel_stream() override { stop(); }
    parallel_stream(const parallel_stream&) = delete;
    parallel_stream& operator=(const parallel_stream&) = delete;

    bool next(tour_block& block) override
    {
        block.bytes.clear();
        block.tours = 0;
        for (int waits = 0; delivered_ < count_;) {
            int run[64];
            int n = 0;
            size_t bytes = 0;
            bool exhausted = false;
            const uint32_t seen = a_.ctl->finished.load(std::memory_order_relaxed);
            {
                const locked hold(a_.ctl);
                int e = a_.ctl->head;
                exhausted = e == NONE;
                for (; e != NONE && n < 64 && bytes < BLOCK_TARGET && a_.entries[e].state == DONE;
                     e = a_.entries[e].next) {
                    run[n++] = e;
                    bytes += a_.entries[e].bytes;
                }
            }
            if (exhausted) break;
            if (n == 0) {
                if (++waits % 256 == 0) check_workers();
                await_piece(seen);
                continue;
            }
            for (int i = 0; i < n && delivered_ < count_; ++i) hand_over(a_.entries[run[i]], block);
            release(run, n);
            if (block.tours != 0) {
                std::memcpy(block.last, last_, SQUARES);
                return true;
            }
        }
        return block.tours != 0;
    }

    // A block stops at the first piece that reaches its target.
    size_t block_bytes() const override { return BLOCK_TARGET + a_.slot_bytes; }

    // Ready once a whole block is: small blocks cost the threads that take
    // them more handing over than the tours in them are worth.
    bool ready() override
    {
        if (delivered_ >= count_) return true;
        const locked hold(a_.ctl);
        int n = 0;
        size_t bytes = 0;
        int e = a_.ctl->head;
        for (; e != NONE && n < 64 && bytes < BLOCK_TARGET; e = a_.entries[e].next, ++n) {
            if (a_.entries[e].state != DONE) return false;
            bytes += a_.entries[e].bytes;
        }
        return true;
    }

private:
    // Waits until a piece has been finished since the count was seen: a few
    // microseconds watching, then a sleep.
    void await_piece(uint32_t seen) const
    {
        for (int i = 0; i < 256; ++i) {
            if (a_.ctl->finished.load(std::memory_order_relaxed) != seen) return;
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        pause_briefly(20);
    }

    // Appends the piece's tours to block, as many as the count still allows.
    void hand_over(const entry& e, tour_block& block)
    {
        if (e.tours == 0) return;
        const u8* p = a_.slot(e.slot);
        size_t bytes = e.bytes;
        uint64_t tours = e.tours;
        const u8* last = e.last;
        u8 cut_last[SQUARES];
        if (tours > count_ - delivered_) {
            tours = count_ - delivered_;
            bytes = 0;
            for (uint64_t t = 0; t < tours; ++t) {
                const int f = p[bytes];
                std::memcpy(cut_last + f, p + bytes + 1, SQUARES - f);
                bytes += RECORD_MAX - f;
            }
            last = cut_last;
        }
        // The piece's first record holds its whole tour.
        int f = 0;
        if (delivered_ != 0)
            while (f < SQUARES - 1 && p[1 + f] == last_[f]) ++f;
        block.bytes.push_back(static_cast<u8>(f));
        block.bytes.insert(block.bytes.end(), p + 1 + f, p + bytes);
        block.tours += tours;
        delivered_ += tours;
        std::memcpy(last_, last, SQUARES);
    }

    // Gives the slots and entries of the first n entries back.
    void release(const int* run, int n) const
    {
        const locked hold(a_.ctl);
        int s = a_.ctl->free_slots.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            entry& e = a_.entries[run[i]];
            a_.slot_stack[s++] = e.slot;
            a_.ctl->head = e.next;
            e.next = a_.ctl->free_entry;
            a_.ctl->free_entry = run[i];
        }
        a_.ctl->free_slots.store(s, std::memory_order_relaxed);
    }

    void check_workers()
    {
        for (pid_t& pid : pids_) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                throw std::runtime_error("a worker process of the tour stream ended");
            }
        }
    }

    void stop()
    {
        for (const pid_t pid : pids_)
            if (pid > 0) kill(pid, END_SIGNAL);
        // The killed workers take a quarter of a second to give their memory
        // back; a thread of its own waits for them, so that the run goes on
        // (or ends) meanwhile. A process that ends first leaves them to init.
        std::vector<pid_t> killed;
        for (const pid_t pid : pids_)
            if (pid > 0) killed.push_back(pid);
        if (!killed.empty()) {
            try {
                std::thread([killed] {
                    for (const pid_t pid : killed)
                        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
                }).detach();
            } catch (const std::system_error&) {
                for (const pid_t pid : killed)
                    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            }
        }
        pids_.clear();
        if (a_.base != nullptr) munmap(a_.base, a_.size);
        a_ = area{};
    }

    uint64_t count_;
    uint64_t delivered_ = 0;
    u8 last_[SQUARES] = {};  // the last tour handed over
    area a_;
    std::vector<pid_t> pids_;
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
    return std::make_unique<parallel_stream>(prefix, length, count, workers, tuning);
}

std::unique_ptr<tour_stream> parallel_tours(const int* prefix, int length, uint64_t count, int workers)
{
    return parallel_tours(prefix, length, count, workers, parallel_tuning{});
}
