#include "engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "squares.h"
#include "tour_record.h"

volatile std::sig_atomic_t stop_signal = 0;

size_t lanes_needed(const run_setup& setup)
{
    size_t n = 0;
    for (const hash_entry& e : setup.hashes) n += static_cast<size_t>(windows_of(e.width));
    return n;
}

namespace {

// The tables of each counted lane of a hash, in order. A 32-bit value is
// counted whole, and once more with its sets reversed for its bottom bits;
// a wider one as two windows: its low 32 bits with the slots of its low bits
// and its sets reversed, its high 32 bits with those of its high bits, each
// keeping the windows that repeated.
std::vector<int> lane_tables(int width)
{
    constexpr int SETS = hash_counts::VALUES | hash_counts::NEIGHBOURS;
    if (width == 32) return {hash_counts::ALL, SETS | hash_counts::REVERSED};
    return {hash_counts::LOW | SETS | hash_counts::REVERSED, hash_counts::HIGH | SETS};
}

}  // namespace

size_t memory_needed(const run_setup& setup)
{
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        for (const int tables : lane_tables(e.width)) bytes += hash_counts::bytes_needed(setup.bits, tables);
    return bytes;
}

size_t repeated_needed(const run_setup& setup)
{
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) bytes += 2 * hash_counts::REPEATED_BYTES;
    return bytes;
}

namespace {

// Bits o to o + 7 of a value, bit 0 its least significant.
uint32_t window_at(const hash_value& v, int o)
{
    if (o >= 64) return static_cast<uint32_t>(v.high >> (o - 64)) & 0xFF;
    uint64_t bits = v.low >> o;
    if (o > 56) bits |= v.high << (64 - o);
    return static_cast<uint32_t>(bits) & 0xFF;
}

// The 8-bit windows of some offsets of a hash's values, of every
// WINDOW_EVERY-th tour and of its XOR with the tour before, counted tour
// by tour in the stream's order; the offsets of a hash are shared out
// among the units that count it, so that no unit does them all.
class window_counts {
public:
    window_counts(int width, size_t unit, size_t units)
    {
        for (int o = static_cast<int>(unit); o <= width - 8; o += static_cast<int>(units)) offsets_.push_back(o);
        for (auto& b : bins_) b.assign(offsets_.size() * 256, 0);
    }

    // The values of the tours from number first + 1 on (value(i) the i-th
    // of them), n of them, following those already counted.
    template <class Value>
    void count(uint64_t first, size_t n, Value value)
    {
        if (offsets_.empty() || n == 0) return;
        for (uint64_t i = (WINDOW_EVERY - (first + 1) % WINDOW_EVERY) % WINDOW_EVERY; i < n; i += WINDOW_EVERY) {
            const hash_value v = value(i);
            const hash_value before = i > 0 ? value(i - 1) : last_;
            const hash_value x{v.low ^ before.low, v.high ^ before.high};
            for (size_t k = 0; k < offsets_.size(); ++k) {
                ++bins_[0][k * 256 + window_at(v, offsets_[k])];
                ++bins_[1][k * 256 + window_at(x, offsets_[k])];
            }
            ++samples_;
        }
        last_ = value(n - 1);
    }

    // Into l, where this unit's worst windows are worse than those there.
    void worst_into(look& l) const
    {
        l.window_samples = samples_;
        if (samples_ == 0) return;
        // X^2 = sum of (c - n/256)^2 / (n/256) = (256 sum of c^2 - n^2) / n,
        // exact in integers until the one division, so that equal windows
        // tie exactly.
        const auto n = static_cast<unsigned __int128>(samples_);
        for (int family : {0, 1}) {
            int& at = family == 0 ? l.window8_offset : l.window8_xors_offset;
            double& worst = family == 0 ? l.window8_x2 : l.window8_xors_x2;
            for (size_t k = 0; k < offsets_.size(); ++k) {
                unsigned __int128 squares = 0;
                for (size_t b = 0; b < 256; ++b) {
                    const uint64_t c = bins_[family][k * 256 + b];
                    squares += static_cast<unsigned __int128>(c) * c;
                }
                const double x2 = static_cast<double>(256 * squares - n * n) / static_cast<double>(samples_);
                if (at < 0 || x2 > worst || (x2 == worst && offsets_[k] < at)) {
                    at = offsets_[k];
                    worst = x2;
                }
            }
        }
    }

private:
    std::vector<int> offsets_;
    std::vector<uint64_t> bins_[2];  // of the values and of the XORs: offset k's in [k * 256, k * 256 + 256)
    uint64_t samples_ = 0;
    hash_value last_;  // the value of the last tour counted
};

// The worse of two looks' windows, the lower offset among equals.
void join_windows(look& l, const look& o)
{
    l.window_samples = std::max(l.window_samples, o.window_samples);
    const auto join = [](int& at, double& x2, int o_at, double o_x2) {
        if (o_at >= 0 && (at < 0 || o_x2 > x2 || (o_x2 == x2 && o_at < at))) {
            at = o_at;
            x2 = o_x2;
        }
    };
    join(l.window8_offset, l.window8_x2, o.window8_offset, o.window8_x2);
    join(l.window8_xors_offset, l.window8_xors_x2, o.window8_xors_offset, o.window8_xors_x2);
}

}  // namespace

// The counts of one lane, or of one part of its tables, with the looks
// taken at each report boundary reached, and the 8-bit windows of some of
// the hash's offsets.
struct lab_engine::part_run {
    part_run(const run_setup& s, uint8_t* memory, uint8_t* repeated, int part, int parts, int tables, int width,
             size_t window_unit, size_t window_units)
        : counts(s.bits, memory, part, parts, tables, repeated),
          every(s.every),
          windows(width, window_unit, window_units)
    {
    }

    // full: the hash's whole values, where it is wider than its lane.
    void count(const uint32_t* values, const hash_value* full, size_t size)
    {
        size_t i = 0;
        while (i < size) {
            const uint64_t to_report = every - counts.keys() % every;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(to_report, size - i));
            if (full) windows.count(counts.keys(), n, [&](size_t t) { return full[i + t]; });
            else windows.count(counts.keys(), n, [&](size_t t) { return hash_value{values[i + t], 0}; });
            counts.count(values + i, n);
            i += n;
            if (counts.keys() % every == 0) take_look();
        }
    }

    void take_look()
    {
        look l = counts.snapshot();
        windows.worst_into(l);
        std::lock_guard lock(mutex);
        looks.push_back(std::move(l));
    }

    size_t looks_taken()
    {
        std::lock_guard lock(mutex);
        return looks.size();
    }

    hash_counts counts;
    const uint64_t every;
    window_counts windows;
    std::mutex mutex;
    std::vector<look> looks;  // at each report boundary reached
};

// One lane: the counts of one window of a hash's values, whole or in
// parts. side: the lane's place among its hash's lanes, which share out
// the 8-bit windows with their parts; source: the window of the hash's
// values it counts.
struct lab_engine::hash_run {
    hash_run(const run_setup& s, uint8_t* memory, uint8_t* repeated, int parts, int tables, int width, int side,
             size_t source)
        : source(source)
    {
        const size_t units = lane_tables(width).size() * static_cast<size_t>(parts);
        for (int p = 0; p < parts; ++p)
            this->parts.push_back(std::make_unique<part_run>(s, memory, repeated, p, parts, tables, width,
                                                             static_cast<size_t>(side * parts + p), units));
    }

    size_t looks_taken() const
    {
        size_t n = SIZE_MAX;
        for (const auto& p : parts) n = std::min(n, p->looks_taken());
        return n;
    }

    look look_at(size_t i) const
    {
        std::vector<look> of;
        for (const auto& p : parts) {
            std::lock_guard lock(p->mutex);
            of.push_back(p->looks[i]);
        }
        look l = merged(of);
        for (const look& o : of) join_windows(l, o);
        return l;
    }

    std::vector<std::unique_ptr<part_run>> parts;
    const size_t source;
};

namespace {

// Processor time per tour of each stage, measured on whole runs (a8,
// text keys, 27 bits): the search on one thread; the search split across
// processes that share their remembered states, 85 ns a tour with one worker
// and 102 with 14 (they share the memory's bandwidth, and meet some states
// before another has stored them), taken in between as a straight line; the
// keys and values of FNV1A_Velmora or CRC32 on the text; the counts of one
// hash (its two lanes: two slot tables of about 3 ns a key, four sets with
// their prefixes, taken as 14 each: the figure whose plans deliver a8
// 1000000000 soonest, above the 9.5 of a set counted alone), and what each
// part adds by picking its places out of all the values.
constexpr double SEARCH_ONE_NS = 80, SPLIT_ONE_NS = 85, SPLIT_MANY_NS = 102, SPLIT_MANY = 14;
constexpr double HASH_NS = 10, SET_NS = 14, COUNT_NS = 2 * 3 + 4 * SET_NS, PART_NS = 1, KEY_NS = 5;

double search_ns(int workers)
{
    if (workers == 1) return SEARCH_ONE_NS;
    const double each = SPLIT_ONE_NS + (SPLIT_MANY_NS - SPLIT_ONE_NS) * std::min(1.0, (workers - 1) / (SPLIT_MANY - 1));
    return each / workers;
}

// Time per tour of the hashes and counts on threads threads, whose keys and
// values take all_ns, with parts parts to each hash's counts: the threads
// share all the work, but a unit of counting (a part of a hash) takes its
// blocks one after the other on one thread. Up to a part a table, a part
// counts whole tables (about the same time each); beyond, each part picks
// its places.
double shared_ns(int threads, size_t hashes, double all_ns, int parts)
{
    const auto h = static_cast<double>(hashes);
    constexpr int tables = hash_counts::TABLES;
    // A part of the first lane, the one with the slots: its largest share
    // of tables, about a set's time each; beyond a part a table, its share
    // of places of both sets and slots.
    if (parts <= tables) {
        const int largest = (tables + parts - 1) / parts;  // tables of the largest part
        return std::max((all_ns + h * COUNT_NS) / threads, SET_NS * largest);
    }
    const double all = all_ns + h * (COUNT_NS + 2 * parts * PART_NS);
    return std::max(all / threads, (2 * 3 + 2 * SET_NS) / parts + PART_NS);
}

// The parts that deliver soonest on threads threads, and of those the fewest.
int count_parts(int threads, size_t hashes, double all_ns)
{
    int best = 1;
    for (int parts = 2; parts <= threads; ++parts)
        if (shared_ns(threads, hashes, all_ns, parts) < shared_ns(threads, hashes, all_ns, best)) best = parts;
    return best;
}

}  // namespace

double hash_cost_ns(const hash_entry& e, key_kind key, double alone_ns)
{
    if (resumes(e, key)) return HASH_NS;
    // The key made from its squares, and the records read, beside the hash.
    return alone_ns + KEY_NS;
}

thread_plan plan_threads(int threads, const std::vector<double>& hash_ns)
{
    thread_plan best;
    const size_t hashes = hash_ns.size();
    double all_ns = 0;
    for (double ns : hash_ns) all_ns += ns;
    const double caller_ns = all_ns + COUNT_NS * static_cast<double>(hashes);
    // Two threads: every hash on the caller's thread, and the search either on
    // the other or split across two worker processes beside the caller, three
    // threads on the two cores, which keeps both busy when the caller has
    // less than a core's work (two hashes, a8 100000000 on two cores: 7.7 and
    // 8.2 s split, 13.1 and 13.8 on a thread).
    if (threads == 2 && std::max((2 * search_ns(2) + caller_ns) / 2, caller_ns) < std::max(SEARCH_ONE_NS, caller_ns))
        best.search_workers = 2;
    if (threads <= 2 || hashes == 0) return best;
    // Every split of the threads between the search and the rest; a single
    // thread for the rest is the caller's own.
    double soonest = 1e300;
    for (int search = 1; search < threads; ++search) {
        const int rest = threads - search;
        thread_plan plan{search == 1 ? 0 : search, rest == 1 ? 0 : rest, 1};
        if (rest > 1) plan.parts = count_parts(rest, hashes, all_ns);
        const double ns =
            std::max(search_ns(search), rest == 1 ? caller_ns : shared_ns(rest, hashes, all_ns, plan.parts));
        if (ns < soonest) {
            soonest = ns;
            best = plan;
        }
    }
    return best;
}

int second_reading_workers(int threads, const std::vector<double>& wide_ns)
{
    // A key's four look-ups among the windows that repeated, each a read
    // from memory that no cache holds.
    constexpr double LOOKUP_NS = 45;
    double all_ns = 0;
    for (double ns : wide_ns) all_ns += ns + LOOKUP_NS;
    if (threads <= 2) return 0;
    int best = 0;
    double soonest = 1e300;
    for (int search = 2; search < threads; ++search) {
        const double ns = std::max(search_ns(search), all_ns / (threads - search));
        if (ns < soonest) {
            soonest = ns;
            best = search;
        }
    }
    return best;
}

lab_engine::lab_engine(const run_setup& setup, uint8_t* memory, uint8_t* repeated) : setup_(setup), memory_(memory)
{
    const int parts = std::max(1, setup.parts);
    timings_.resize(setup.hashes.size());
    size_t source = 0, at = 0;
    for (const hash_entry& e : setup.hashes) {
        first_lane_.push_back(runs_.size());
        const std::vector<int> tables = lane_tables(e.width);
        const bool wide = windows_of(e.width) == 2;
        if (wide) wide_.hashes.push_back(first_lane_.size() - 1);
        for (size_t side = 0; side < tables.size(); ++side) {
            wide_.of_lane.push_back(wide ? static_cast<int>(wide_.hashes.size()) - 1 : -1);
            uint8_t* kept =
                wide ? repeated + (2 * (wide_.hashes.size() - 1) + side) * hash_counts::REPEATED_BYTES : nullptr;
            runs_.push_back(std::make_unique<hash_run>(setup, memory + at, kept, parts, tables[side], e.width,
                                                       static_cast<int>(side), source + (wide ? side : 0)));
            at += hash_counts::bytes_needed(setup.bits, tables[side]);
        }
        source += static_cast<size_t>(windows_of(e.width));
    }
    repeated_ = repeated;
}

lab_engine::~lab_engine() = default;

// The queue between the stream and the threads, and the tasks they take
// from it: making the values of a block (every hash's, the keys made once),
// and counting a block for a unit, a part of one hash's counts. A unit
// counts the blocks in order, on one thread at a time. Without workers the
// caller takes the tasks between the blocks it reads.
class lab_engine::scheduler {
public:
    scheduler(const run_setup& setup, std::vector<std::unique_ptr<hash_run>>& runs, uint8_t* memory, size_t block_bytes,
              const std::function<void(const double*, uint64_t)>& timed, const wide_lanes& wide)
        : setup_(setup),
          timed_(timed),
          wide_(wide),
          workers_(runs.empty() ? 0 : static_cast<size_t>(std::max(0, setup.workers))),
          parts_(runs.empty() ? 1 : runs.front()->parts.size()),
          memory_(memory),
          page_threads_(runs.empty() ? 0 : std::max(0, setup.page_threads))
    {
        size_t windows = 0;
        for (auto& r : runs) {
            for (auto& p : r->parts) units_.push_back(p.get());
            sources_.push_back(r->source);
            windows = std::max(windows, r->source + 1);
        }
        // Values are made no further ahead of the slowest unit than this
        // many blocks: every thread has one to make and one to count.
        values_.resize(std::max<size_t>(8, 2 * workers_ + 2));
        for (auto& v : values_) v.of.resize(windows);
        blocks_.resize(std::max<size_t>(1, setup.queue_bytes / std::max<size_t>(1, block_bytes)));
        done_.assign(units_.size(), 0);
        counting_.assign(units_.size(), 0);
    }

    // Hands the stream's blocks to the tasks until it ends or a signal
    // comes, then waits until every block handed out is counted; returns the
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
        size_t unit = 0;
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
        for (uint64_t n = 0; !stop_signal; ++n) {
            make_room(stream, [&] { between(handed); });
            if (failed()) break;
            // The slot is free: every unit is past the block it held. It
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

    // The buffers of the blocks every unit has counted go back to the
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

    // Waits until the next block has a slot. Without workers the caller
    // hashes and counts meanwhile: a block the stream has ready is read
    // first, so that the search goes on, and the stream is waited on only
    // when no task is ready; with no slot free either, the counts wait for
    // their pages, and the caller with them.
    void make_room(tour_stream& stream, const std::function<void()>& after_task)
    {
        std::unique_lock lock(mutex_);
        if (workers_ > 0) {
            changed_.wait(lock, [&] { return has_room() || failure_; });
            return;
        }
        for (;;) {
            const bool room = has_room();
            lock.unlock();
            if (room && stream.ready()) return;
            if (run_one()) {
                after_task();
            } else if (room) {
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
                    return t.what != task::none || failure_ || (closed_ && unhashed_ == published_ && pages_taken());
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

    // Under the lock: the block every unit has counted.
    uint64_t slowest() const
    {
        uint64_t m = published_;
        for (uint64_t d : done_) m = std::min(m, d);
        return m;
    }
    bool has_room() const { return published_ < slowest() + blocks_.size(); }

    // Under the lock, the next task, taken: once the pages are taken, the
    // unit furthest behind whose next block has its values, so that the
    // slots come free; otherwise the next block's values, while a set is
    // free for them.
    task take()
    {
        task t;
        for (size_t u = 0; u < units_.size() && pages_taken(); ++u) {
            const uint64_t b = done_[u];
            if (counting_[u] || b >= published_ || values_[b % values_.size()].block != b + 1) continue;
            if (t.what == task::none || b < t.block) t = {task::count, b, u};
        }
        if (t.what == task::count) {
            counting_[t.unit] = 1;
        } else if (!units_.empty() && unhashed_ < published_ && unhashed_ < slowest() + values_.size()) {
            t = {task::hash, unhashed_++, 0};
        }
        return t;
    }

    void perform(const task& t, std::vector<key_hasher>& hashers)
    {
        const queued_block& q = blocks_[t.block % blocks_.size()];
        value_set& v = values_[t.block % values_.size()];
        if (t.what == task::count) {
            const size_t lane = t.unit / parts_;
            const int w = wide_.of_lane[lane];
            units_[t.unit]->count(v.of[sources_[lane]].data(), w >= 0 ? v.wide[w].data() : nullptr, q.block.tours);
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
            counting_[t.unit] = 0;
            done_[t.unit] = t.block + 1;
        } else {
            values_[t.block % values_.size()].block = t.block + 1;
        }
    }

    const run_setup& setup_;
    const std::function<void(const double*, uint64_t)>& timed_;  // each hash's nanoseconds on a block, and its tours
    const wide_lanes& wide_;
    const size_t workers_;
    const size_t parts_;  // of each lane
    uint8_t* const memory_;
    const int page_threads_;
    std::vector<part_run*> units_;
    std::vector<size_t> sources_;  // of each lane: the window of values it counts
    std::vector<key_hasher> caller_hashers_;
    // The reader's: the buffers given back, and the first block whose buffer is not.
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t given_back_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex:
    std::vector<queued_block> blocks_;  // block n in blocks_[n % size], until every unit has counted it
    std::vector<value_set> values_;     // block n's in values_[n % size]
    uint64_t published_ = 0;            // blocks handed out
    uint64_t unhashed_ = 0;             // the first block no thread has taken to hash
    std::vector<uint64_t> done_;        // blocks each unit has counted
    std::vector<char> counting_;        // whether the unit is being counted
    int pages_taken_ = 0;               // page threads that have taken their share
    bool closed_ = false;
    std::exception_ptr failure_;  // a worker's, which stops the run
};

look lab_engine::look_of(size_t hash, size_t i) const
{
    const size_t lane = first_lane_[hash];
    look l = runs_[lane]->look_at(i);
    l.width = setup_.hashes[hash].width;
    const look other = runs_[lane + 1]->look_at(i);
    join_windows(l, other);
    // The spectrum from the lanes' prefixes: of a 32-bit value, the first
    // lane's are of its top bits and the second's of its bottom bits; of a
    // wider one, the low window's (reversed) of its bottom bits, the high
    // window's of its top bits.
    const bool wide = windows_of(l.width) == 2;
    const look& top = wide ? other : l;
    const look& bottom = wide ? l : other;
    const auto repeats = [](const std::vector<uint64_t>& distinct, uint64_t keys) {
        std::vector<uint64_t> r(distinct.size());
        for (size_t w = 0; w < r.size(); ++w) r[w] = keys - distinct[w];
        return r;
    };
    const uint64_t xors = l.tours > 0 ? l.tours - 1 : 0;
    std::array<std::vector<uint64_t>, FAMILIES> spectrum = {
        repeats(top.prefixes[0], l.tours), repeats(bottom.prefixes[0], l.tours), repeats(top.prefixes[1], xors),
        repeats(bottom.prefixes[1], xors)};
    l.spectrum = std::move(spectrum);
    l.prefixes[0].clear();
    l.prefixes[1].clear();
    // The 32-bit repeats are the spectrum's at 32 bits: of the low window,
    // and of the high one for a wider value.
    constexpr size_t AT_32 = SPECTRUM_WIDTHS - 1;
    l.collisions = l.spectrum[VALUES_BOTTOM][AT_32];
    l.neighbour_collisions = l.spectrum[XORS_BOTTOM][AT_32];
    if (!wide) return l;
    l.max_high = other.max_high;
    l.at_max_high = other.at_max_high;
    l.free_high = other.free_high;
    l.histogram_high = other.histogram_high;
    l.collisions_high32 = l.spectrum[VALUES_TOP][AT_32];
    l.neighbours_high32 = l.spectrum[XORS_TOP][AT_32];
    return l;
}

void lab_engine::report_ready(const std::function<void(const report_looks&)>& on_report)
{
    size_t ready = SIZE_MAX;
    for (auto& r : runs_) ready = std::min(ready, r->looks_taken());
    for (; reported_ < ready; ++reported_) {
        report_looks looks;
        for (size_t h = 0; h < first_lane_.size(); ++h) looks.push_back(look_of(h, reported_));
        on_report(looks);
    }
}

run_result lab_engine::run(tour_stream& stream, const std::function<void(const report_looks&)>& on_report,
                           const std::function<void(uint64_t)>& on_progress)
{
    using clock = std::chrono::steady_clock;
    auto last_progress = clock::now();
    const auto between = [&](uint64_t handed) {
        report_ready(on_report);
        const auto now = clock::now();
        if (now - last_progress < std::chrono::milliseconds(250)) return;
        last_progress = now;
        on_progress(handed);
    };
    run_result result;
    try {
        const auto timed = [&](const double* ns, uint64_t tours) {
            if (tours == 0) return;
            std::lock_guard lock(timing_mutex_);
            for (size_t h = 0; h < timings_.size(); ++h) {
                timings_[h].keys += tours;
                timings_[h].block_ns_per_key.push_back(static_cast<float>(ns[h] / static_cast<double>(tours)));
            }
        };
        scheduler(setup_, runs_, memory_, stream.block_bytes(), timed, wide_).run(stream, between);
    } catch (...) {
        // The hashes may have counted different numbers of blocks: the run
        // ends at the last report every hash reached.
        result.failure = std::current_exception();
        report_ready(on_report);
        result.tours = reported_ == 0 ? 0 : runs_.front()->look_at(reported_ - 1).tours;
        result.interrupted = true;
        return result;
    }

    // The last report, at the last tour counted, unless a boundary fell there.
    result.tours = runs_.empty() ? 0 : runs_.front()->parts.front()->counts.keys();
    for (auto& r : runs_)
        for (auto& p : r->parts)
            if (p->looks.empty() || p->looks.back().tours != result.tours) p->take_look();
    report_ready(on_report);
    result.interrupted = stop_signal != 0;
    return result;
}

std::vector<wide_reading> lab_engine::wide_readings() const
{
    std::vector<wide_reading> out;
    for (size_t w = 0; w < wide_.hashes.size(); ++w) {
        wide_reading r;
        r.entry = setup_.hashes[wide_.hashes[w]];
        // The low lane's sets are of the bottom bits, the high lane's of the top.
        const auto set = [&](size_t lane, size_t which) {
            return reinterpret_cast<const uint64_t*>(repeated_ + (2 * (2 * w + lane) + which) * seen_set::BYTES);
        };
        r.repeated[VALUES_BOTTOM] = set(0, 0);
        r.repeated[XORS_BOTTOM] = set(0, 1);
        r.repeated[VALUES_TOP] = set(1, 0);
        r.repeated[XORS_TOP] = set(1, 1);
        out.push_back(r);
    }
    return out;
}

std::vector<hash_speed> lab_engine::speeds() const
{
    std::lock_guard lock(timing_mutex_);
    std::vector<hash_speed> speeds;
    for (const timing& t : timings_) {
        hash_speed s;
        s.resumed = resumes(setup_.hashes[speeds.size()], setup_.key);
        if (t.keys > 0) {
            // The middle block, not the mean: a block held up by the system
            // (a page taken, the thread moved) would pull the mean past the
            // blocks' own range.
            std::vector<float> b = t.block_ns_per_key;
            const auto at = [&](size_t k) {
                std::nth_element(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
                return static_cast<double>(b[k]);
            };
            s.ns_per_key = at(b.size() / 2);
            s.low = at(b.size() / 10);
            s.high = at(b.size() * 9 / 10);
        }
        speeds.push_back(s);
    }
    return speeds;
}

std::vector<std::pair<uint32_t, uint64_t>> lab_engine::deepest() const
{
    std::vector<std::pair<uint32_t, uint64_t>> d;
    for (const size_t lane : first_lane_) {
        const auto& r = runs_[lane];
        // The lowest slot of the first part holding the highest count.
        uint32_t j = 0;
        uint64_t most = 0;
        bool found = false;
        for (const auto& p : r->parts) {
            const uint32_t at = p->counts.deepest_low();
            const uint64_t c = p->counts.low_count(at);
            if (!found || c > most) {
                j = at;
                most = c;
                found = true;
            }
        }
        d.emplace_back(j, most);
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
    uint8_t path[2 * SQUARES] = {};  // the tour, and room for a record's fixed-size copy
    tour_block block;
    uint64_t seen = 0;
    while (seen < tours && !stop_signal && stream.next(block)) {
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
        const uint8_t* const end = p + block.bytes.size();
        auto next = hits.begin();
        for (uint64_t t = 0; t < block.tours; ++t) {
            int f = 0;
            p = tour_record::get(p, end, path, f);
            for (; next != hits.end() && next->tour == t; ++next) {
                std::string& text = found[next->hash][next->index].text;
                for (int i = 0; i < SQUARES; ++i) {
                    text.push_back(file_letter(path[i]));
                    text.push_back(rank_digit(path[i]));
                }
            }
        }
        seen += block.tours;
    }
    return found;
}
