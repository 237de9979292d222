#include "engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "early_blocks.h"
#include "squares.h"

volatile std::sig_atomic_t stop_signal = 0;

size_t memory_needed(const run_setup& setup) { return setup.hashes.size() * hash_counts::bytes_needed(setup.bits); }

// The counts of one hash, or of one part of its tables, with the looks
// taken at each report boundary reached.
struct lab_engine::part_run {
    part_run(const run_setup& s, uint8_t* memory, int part, int parts)
        : counts(s.bits, memory, part, parts), every(s.every)
    {
    }

    void count(const uint32_t* values, size_t size)
    {
        size_t i = 0;
        while (i < size) {
            const uint64_t to_report = every - counts.keys() % every;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(to_report, size - i));
            counts.count(values + i, n);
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

    hash_counts counts;
    const uint64_t every;
    std::mutex mutex;
    std::vector<look> looks;  // at each report boundary reached
};

// One hash: its keys and values, then its counts, whole or in parts.
struct lab_engine::hash_run {
    hash_run(const hash_entry& e, const run_setup& s, uint8_t* memory, int parts)
        : hasher(e, s.key), memory(memory), bytes(hash_counts::bytes_needed(s.bits))
    {
        for (int p = 0; p < parts; ++p) this->parts.push_back(std::make_unique<part_run>(s, memory, p, parts));
    }

    // Has the system back the pages of the counts that begin in [from, to) of
    // memory now: the first touch of a page costs its zeroing, which would
    // otherwise hold up the counts, and so the search, while they fill.
    static void take_memory(uint8_t* memory, size_t from, size_t to)
    {
        constexpr size_t PAGE = 4096;
        // The pages that begin in the range: no page is touched by two threads.
        for (size_t at = (from + PAGE - 1) / PAGE * PAGE; at < to; at += PAGE)
            reinterpret_cast<volatile uint8_t*>(memory)[at] = 0;
    }

    // Keys, values and counts of the next block, on one thread.
    void consume(const tour_block& block)
    {
        values.resize(block.tours);
        hasher.hash_block(block, values.data());
        parts.front()->count(values.data(), values.size());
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
        return merged(of);
    }

    key_hasher hasher;
    uint8_t* const memory;
    const size_t bytes;
    std::vector<uint32_t> values;
    std::vector<std::unique_ptr<part_run>> parts;
};

namespace {

// Processor time per tour of each stage, measured on whole runs (a8,
// text keys, 27 bits): the search on one thread; the search split across
// processes that share their remembered states, 85 ns a tour with one worker
// and 102 with 14 (they share the memory's bandwidth, and meet some states
// before another has stored them), taken in between as a straight line; the
// keys and values of FNV1A_Velmora or CRC32 on the text; the counts of one
// hash, and what each part adds by picking its places out of all the values.
constexpr double SEARCH_ONE_NS = 80, SPLIT_ONE_NS = 85, SPLIT_MANY_NS = 102, SPLIT_MANY = 14;
constexpr double HASH_NS = 10, COUNT_NS = 14, PART_NS = 1, KEY_NS = 5;

double search_ns(int workers)
{
    if (workers == 1) return SEARCH_ONE_NS;
    const double each = SPLIT_ONE_NS + (SPLIT_MANY_NS - SPLIT_ONE_NS) * std::min(1.0, (workers - 1) / (SPLIT_MANY - 1));
    return each / workers;
}

// Time per tour of the staged form on threads threads, whose keys and values
// take all_ns, with parts parts to each hash's counts: the threads share all
// the work, but a unit of counting (a part of a hash) takes its blocks one
// after the other on one thread. Up to a part a table, a part counts whole
// tables (about the same time each); beyond, each part picks its places.
double staged_ns(int threads, size_t hashes, double all_ns, int parts)
{
    const auto h = static_cast<double>(hashes);
    constexpr int tables = hash_counts::TABLES;
    if (parts <= tables) {
        const int largest = (tables + parts - 1) / parts;  // tables of the largest part
        const double unit = COUNT_NS / tables * largest;
        return std::max((all_ns + h * COUNT_NS) / threads, unit);
    }
    const double all = all_ns + h * (COUNT_NS + parts * PART_NS);
    return std::max(all / threads, COUNT_NS / parts + PART_NS);
}

}  // namespace

int count_parts(int threads, size_t hashes)
{
    // The soonest, and of those the fewest parts.
    const double all_ns = HASH_NS * static_cast<double>(hashes);
    int best = 1;
    for (int parts = 2; parts <= threads; ++parts)
        if (staged_ns(threads, hashes, all_ns, parts) < staged_ns(threads, hashes, all_ns, best)) best = parts;
    return best;
}

double hash_cost_ns(const hash_entry& e, key_kind key)
{
    if (key == key_kind::text && e.form != hash_form::whole) return HASH_NS;
    // Keys that differ in their last bytes, as the tours' do.
    constexpr int KEYS = 4096;
    uint8_t k[128];
    for (int i = 0; i < 128; ++i) k[i] = static_cast<uint8_t>('a' + i % 8);
    const auto length = static_cast<size_t>(key_length(key));
    uint32_t sink = 0;
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < KEYS; ++i) {
            k[length - 1 - i % 12] = static_cast<uint8_t>(i);
            sink += e.fn(k, length);
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / KEYS);
    }
    // Kept, so that the calls are made.
    volatile uint32_t keep = sink;
    (void)keep;
    // The key made from its squares, and the records read, beside the hash.
    return best + KEY_NS;
}

thread_plan plan_threads(int threads, const std::vector<double>& hash_ns)
{
    thread_plan best;
    best.threads = threads;
    const size_t hashes = hash_ns.size();
    double all_ns = 0;
    for (double ns : hash_ns) all_ns += ns;
    // Two threads: every hash on the caller's thread, and the search either on
    // the other or split across two worker processes beside the caller, three
    // threads on the two cores, which keeps both busy when the caller has
    // less than a core's work (two hashes, a8 100000000 on two cores: 7.7 and
    // 8.2 s split, 13.1 and 13.8 on a thread).
    if (threads == 2) {
        best.threads = 1;
        const double caller = all_ns + COUNT_NS * static_cast<double>(hashes);
        const double split = 2 * search_ns(2);
        if (std::max((split + caller) / 2, caller) < std::max(SEARCH_ONE_NS, caller)) best.search_workers = 2;
    }
    if (threads <= 2 || hashes == 0) return best;
    double soonest = 1e300;
    // Every split of the threads between the search and the rest.
    for (int search = 1; search < threads; ++search) {
        const double searching = search_ns(search);
        const int rest = threads - search;
        // A worker per hash or fewer, each doing all of its hashes in turn.
        const size_t workers = std::min<size_t>(static_cast<size_t>(rest), hashes);
        double whole_ns = 0;
        for (size_t w = 0; w < workers; ++w) {
            double ns = 0;
            for (size_t i = w; i < hashes; i += workers) ns += hash_ns[i] + COUNT_NS;
            whole_ns = std::max(whole_ns, ns);
        }
        // One such worker is the caller itself.
        thread_plan plan{search == 1 ? 0 : search, rest == 1 ? 1 : rest + 1, 0};
        double ns = std::max(searching, whole_ns);
        if (rest >= 2) {
            const double staged = std::max(searching, staged_ns(rest, hashes, all_ns, count_parts(rest, hashes)));
            if (staged < ns) {
                ns = staged;
                plan = {search == 1 ? 0 : search, rest + 1, rest};
            }
        }
        if (ns < soonest) {
            soonest = ns;
            best = plan;
        }
    }
    return best;
}

lab_engine::lab_engine(const run_setup& setup, uint8_t* memory) : setup_(setup)
{
    const size_t each = hash_counts::bytes_needed(setup.bits);
    const int parts = setup.stage_threads > 0 ? count_parts(setup.stage_threads, setup.hashes.size()) : 1;
    for (size_t i = 0; i < setup.hashes.size(); ++i)
        runs_.push_back(std::make_unique<hash_run>(setup.hashes[i], setup, memory + i * each, parts));
}

lab_engine::~lab_engine() = default;

namespace {

// One block between the thread that reads the stream and the workers, with
// what the staged form adds: the tour before it, and its values per hash.
struct ring_slot {
    tour_block block;
    uint8_t before[SQUARES] = {};
    std::vector<std::vector<uint32_t>> values;
    uint64_t hashed = 0;  // 1 + the block's number once its values are made
};

// The blocks handed out and not yet done by every worker: each worker that
// counts goes through every block in order.
struct block_ring {
    std::vector<ring_slot> slots;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t published = 0;      // blocks handed out
    std::vector<uint64_t> done;  // blocks each counting worker has finished
    bool closed = false;
    size_t ready = 0;  // workers whose memory is taken

    uint64_t slowest()
    {
        uint64_t m = published;
        for (uint64_t d : done) m = std::min(m, d);
        return m;
    }
    ring_slot& slot(uint64_t seq) { return slots[seq % slots.size()]; }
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
            for (auto& r : runs_) looks.push_back(r->look_at(printed));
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

    const bool staged = setup_.stage_threads > 0 && !runs_.empty();
    const size_t workers = staged                ? static_cast<size_t>(setup_.stage_threads)
                           : setup_.threads <= 1 ? 0
                                                 : std::min<size_t>(setup_.threads - 1, runs_.size());
    if (workers == 0) {
        // Taking the memory first, a thread of its own takes it while the
        // caller keeps what the search makes meanwhile, so that the search
        // on its thread goes on and the counts then meet no first touch.
        early_blocks early;
        if (setup_.take_memory_first && !runs_.empty()) {
            std::atomic<bool> taken{false};
            std::thread taker([&] {
                hash_run::take_memory(runs_.front()->memory, 0, runs_.size() * runs_.front()->bytes);
                taken = true;
            });
            try {
                early.keep(stream, [&] { return !taken; });
            } catch (...) {
                taker.join();
                throw;
            }
            taker.join();
        }
        tour_block block;
        while (!stop_signal && early.next(stream, block)) {
            for (auto& r : runs_) r->consume(block);
            handed += block.tours;
            print_ready();
            progress();
        }
    } else {
        block_ring ring;
        ring.slots.resize(std::max<size_t>(8, 2 * workers + 2));
        if (staged)
            for (ring_slot& r : ring.slots) r.values.resize(runs_.size());
        const size_t parts = runs_.front()->parts.size();
        // The staged form's units of counting: (hash, part) pairs, each
        // counted by one thread at a time, in the blocks' order.
        const size_t units = staged ? runs_.size() * parts : 0;
        ring.done.assign(staged ? units : workers, 0);
        std::vector<char> counting(units, 0);  // the unit is being counted
        uint64_t unhashed = 0;                 // the first block no thread has taken to hash
        // Every thread takes an equal share of the pages of all the counts
        // (they lie end to end), and threads of their own as well, as many
        // as the run has in all: the system backs pages about as much sooner
        // as more threads ask (memory the host backs afresh took 3.3 to 3.7 s
        // for the first 50 million tours with the 5 staged threads alone,
        // 2.1 to 2.3 s with 10 more), and the search's blocks wait meanwhile.
        // No count is made until every page is taken, since taking one
        // writes to it.
        const size_t takers = std::max(workers, static_cast<size_t>(std::max(0, setup_.page_threads)));
        // The search's blocks wait here while the pages are taken. Their
        // buffers are taken first, so that the reader need not take them.
        early_blocks early;
        auto take_memory = [&](size_t t) {
            // No more than a short run needs (its records take about 13 bytes
            // a tour), and a sixteenth more: most blocks stop a piece short.
            const uint64_t wanted = std::min<uint64_t>(EARLY_BYTES, setup_.tours * 16);
            const size_t buffers = static_cast<size_t>(wanted / stream.block_bytes() * 17 / 16);
            for (size_t i = buffers * t / takers; i < buffers * (t + 1) / takers; ++i) {
                std::vector<uint8_t> buffer(stream.block_bytes());
                buffer.clear();
                early.give(std::move(buffer));
            }
            const size_t all = runs_.size() * runs_.front()->bytes;
            hash_run::take_memory(runs_.front()->memory, all * t / takers, all * (t + 1) / takers);
            std::lock_guard lock(ring.mutex);
            ++ring.ready;
            ring.changed.notify_all();
        };
        auto memory_taken = [&] {
            std::unique_lock lock(ring.mutex);
            ring.changed.wait(lock, [&] { return ring.ready == takers; });
        };
        std::vector<std::thread> threads;
        if (setup_.take_memory_first)
            for (size_t t = workers; t < takers; ++t) threads.emplace_back([&, t] { take_memory(t); });
        if (!staged)
            for (size_t w = 0; w < workers; ++w)
                threads.emplace_back([&, w] {
                    if (setup_.take_memory_first) {
                        take_memory(w);
                        memory_taken();
                    }
                    for (uint64_t seq = 0;; ++seq) {
                        ring_slot& slot = ring.slot(seq);
                        {
                            std::unique_lock lock(ring.mutex);
                            ring.changed.wait(lock, [&] { return ring.published > seq || ring.closed; });
                            if (ring.published <= seq) return;
                        }
                        for (size_t h = w; h < runs_.size(); h += workers) runs_[h]->consume(slot.block);
                        {
                            std::lock_guard lock(ring.mutex);
                            ring.done[w] = seq + 1;
                        }
                        ring.changed.notify_all();
                    }
                });
        // The staged form: every thread makes the keys and values of whole
        // blocks, all the hashes of one, and counts units, whichever is
        // ready: the counts of a unit whose next block has its values, the
        // slowest first, so that the ring's slots come free; otherwise the
        // next block's values. No stage then waits on threads held by another.
        std::vector<std::vector<key_hasher>> hashers(staged ? workers : 0);
        for (auto& of_thread : hashers)
            for (const hash_entry& e : setup_.hashes) of_thread.emplace_back(e, setup_.key);
        constexpr size_t NO_UNIT = SIZE_MAX;
        // Under the ring's lock: the unit to count, or NO_UNIT.
        auto unit_ready = [&] {
            if (setup_.take_memory_first && ring.ready != takers) return NO_UNIT;
            size_t best = NO_UNIT;
            for (size_t u = 0; u < units; ++u) {
                const uint64_t seq = ring.done[u];
                if (counting[u] || seq >= ring.published || ring.slot(seq).hashed != seq + 1) continue;
                if (best == NO_UNIT || seq < ring.done[best]) best = u;
            }
            return best;
        };
        if (staged)
            for (size_t t = 0; t < workers; ++t)
                threads.emplace_back([&, t] {
                    if (setup_.take_memory_first) take_memory(t);
                    std::vector<uint32_t*> out(runs_.size());
                    for (;;) {
                        size_t unit = NO_UNIT;
                        uint64_t seq = 0;
                        {
                            std::unique_lock lock(ring.mutex);
                            // Once the ring is closed and every block taken to
                            // hash, a thread with nothing to do now is done:
                            // what the others still make ready, they count.
                            ring.changed.wait(lock, [&] {
                                unit = unit_ready();
                                return unit != NO_UNIT || unhashed < ring.published || ring.closed;
                            });
                            if (unit != NO_UNIT) {
                                counting[unit] = 1;
                                seq = ring.done[unit];
                            } else if (unhashed < ring.published) {
                                seq = unhashed++;
                            } else {
                                return;
                            }
                        }
                        ring_slot& slot = ring.slot(seq);
                        if (unit != NO_UNIT) {
                            runs_[unit / parts]->parts[unit % parts]->count(slot.values[unit / parts].data(),
                                                                            slot.block.tours);
                        } else {
                            for (size_t h = 0; h < runs_.size(); ++h) {
                                slot.values[h].resize(slot.block.tours);
                                out[h] = slot.values[h].data();
                            }
                            key_hasher::hash_blocks(hashers[t], slot.block, slot.before, out.data());
                        }
                        {
                            std::lock_guard lock(ring.mutex);
                            if (unit != NO_UNIT) {
                                counting[unit] = 0;
                                ring.done[unit] = seq + 1;
                            } else {
                                slot.hashed = seq + 1;
                            }
                        }
                        ring.changed.notify_all();
                    }
                });
        // Whatever the stream or a report throws, the workers are stopped
        // and joined before it goes on.
        std::exception_ptr failure;
        try {
            // While the workers take their memory, the search goes on.
            if (setup_.take_memory_first)
                early.keep(stream, [&] {
                    std::lock_guard lock(ring.mutex);
                    return ring.ready != takers;
                });
            std::array<uint8_t, SQUARES> path{};  // the last tour handed out
            for (uint64_t seq = 0; !stop_signal; ++seq) {
                {
                    std::unique_lock lock(ring.mutex);
                    const auto free = [&] { return ring.slowest() + ring.slots.size() > seq; };
                    // Kept blocks still to go, the search's new ones are kept
                    // too meanwhile; it makes a piece in a millisecond or so.
                    while (early.topping_up() && !free()) {
                        lock.unlock();
                        early.top_up(stream);
                        lock.lock();
                        ring.changed.wait_for(lock, std::chrono::microseconds(200), free);
                    }
                    ring.changed.wait(lock, free);
                }
                // The slot is free: every worker is past it.
                ring_slot& slot = ring.slot(seq);
                if (!early.next(stream, slot.block)) break;
                if (staged) {
                    std::copy(path.begin(), path.end(), slot.before);
                    std::copy_n(slot.block.last, SQUARES, path.begin());
                }
                handed += slot.block.tours;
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
    result.tours = runs_.empty() ? 0 : runs_.front()->parts.front()->counts.keys();
    for (auto& r : runs_)
        for (auto& p : r->parts)
            if (p->looks.empty() || p->looks.back().tours != result.tours) p->take_look();
    print_ready();
    result.interrupted = stop_signal != 0;
    return result;
}

std::vector<std::pair<uint32_t, uint64_t>> lab_engine::deepest() const
{
    std::vector<std::pair<uint32_t, uint64_t>> d;
    for (const auto& r : runs_) {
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
