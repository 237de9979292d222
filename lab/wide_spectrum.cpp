#include "wide_spectrum.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "engine.h"

namespace {

// The keys of a range are kept in this many buckets of its windows, each
// sorted and scanned on its own; in chunks of CHUNK keys, so that what a
// thread has begun and not filled stays small.
constexpr size_t BUCKETS = 64;
constexpr size_t CHUNK = 1024;

uint64_t reversed64(uint64_t v)
{
    const auto r = [](uint64_t x) { return static_cast<uint64_t>(reversed_bits(static_cast<uint32_t>(x))); };
    return r(v) << 32 | r(v >> 32);
}

// A kept key: its family's bits from the top (Words 64-bit words of them),
// then its tour, numbered from 1.
template <int Words>
struct kept {
    uint64_t bits[Words];
    uint64_t tour;
};

// The family's bits of a value (or XOR), from the top: the value itself, or
// for the bottom families the value reversed.
template <int Words>
void family_bits(const hash_value& v, bool bottom, uint64_t* out)
{
    if constexpr (Words == 1) {
        out[0] = bottom ? reversed64(v.low) : v.low;
    } else {
        out[0] = bottom ? reversed64(v.low) : v.high;
        out[1] = bottom ? reversed64(v.high) : v.low;
    }
}

// The top 32 bits of the family's bits of v: its window.
template <int Words>
uint64_t window_of(const hash_value& v, bool bottom)
{
    if (bottom) return reversed_bits(static_cast<uint32_t>(v.low));
    return (Words == 1 ? v.low : v.high) >> 32;
}

// The bits two keys share from the top, at most `width`.
template <int Words>
int common(const kept<Words>& a, const kept<Words>& b, int width)
{
    for (int i = 0; i < Words; ++i)
        if (a.bits[i] != b.bits[i]) return std::min(width, 64 * i + std::countl_zero(a.bits[i] ^ b.bits[i]));
    return width;
}

// The keys of one family of one hash in one range: per bucket, each
// thread's chunks.
template <int Words>
struct family_store {
    // A chunk keeps its keys' bits and the low 32 bits of their tours, the
    // high bits once: a thread's tours rise, and a chunk ends where they
    // pass a multiple of 2^32. 12 bytes a key of 64 bits, not 16.
    struct chunk {
        uint64_t bits[CHUNK][Words];
        uint32_t tours[CHUNK];
        uint64_t high;
    };
    struct chunks {
        std::vector<std::unique_ptr<chunk>> full;
        size_t last = CHUNK;  // keys in the last chunk
        void add(const kept<Words>& k)
        {
            const uint64_t high = k.tour >> 32;
            if (last == CHUNK || full.back()->high != high) {
                if (!full.empty()) fill.push_back(static_cast<uint32_t>(last));
                full.push_back(std::make_unique<chunk>());
                full.back()->high = high;
                last = 0;
            }
            chunk& c = *full.back();
            std::copy_n(k.bits, Words, c.bits[last]);
            c.tours[last++] = static_cast<uint32_t>(k.tour);
        }
        // Appends every key to out, letting each chunk go.
        void take(std::vector<kept<Words>>& out)
        {
            for (size_t i = 0; i < full.size(); ++i) {
                // A chunk cut short where the tours passed 2^32 holds fewer.
                const size_t m = i + 1 < full.size() ? fill[i] : last;
                const chunk& c = *full[i];
                for (size_t j = 0; j < m; ++j) {
                    kept<Words> k;
                    std::copy_n(c.bits[j], Words, k.bits);
                    k.tour = c.high << 32 | c.tours[j];
                    out.push_back(k);
                }
                full[i].reset();
            }
            full.clear();
            fill.clear();
            last = CHUNK;
        }
        size_t size() const
        {
            size_t n = 0;
            for (size_t i = 0; i + 1 < full.size(); ++i) n += fill[i];
            return full.empty() ? 0 : n + last;
        }
        std::vector<uint32_t> fill;  // of each chunk but the last
    };
    std::vector<std::array<chunks, BUCKETS>> of_thread;
};

// Sorts keys by their bits: by their windows, by passes of their bytes from
// the lowest (a sort of many keys over few values each), then each window's
// few keys by the rest. The order of equal keys does not matter: either
// finds the other as its nearest earlier one.
template <int Words>
void sort_by_bits(std::vector<kept<Words>>& keys)
{
    std::vector<kept<Words>> other(keys.size());
    for (int shift = 32; shift < 64; shift += 8) {
        size_t at[257] = {};
        for (const kept<Words>& k : keys) ++at[(k.bits[0] >> shift & 0xFF) + 1];
        for (size_t b = 1; b < 257; ++b) at[b] += at[b - 1];
        for (const kept<Words>& k : keys) other[at[k.bits[0] >> shift & 0xFF]++] = k;
        keys.swap(other);
    }
    const auto by_bits = [](const kept<Words>& a, const kept<Words>& b) {
        for (int i = 0; i < Words; ++i)
            if (a.bits[i] != b.bits[i]) return a.bits[i] < b.bits[i];
        return false;
    };
    for (size_t from = 0; from < keys.size();) {
        size_t to = from + 1;
        while (to < keys.size() && keys[to].bits[0] >> 32 == keys[from].bits[0] >> 32) ++to;
        if (to - from > 1)
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.begin() + static_cast<std::ptrdiff_t>(to),
                      by_bits);
        from = to;
    }
}

// Every d of one bucket's keys, sorted, counted by look and width: where the
// nearest earlier key on either side shares d >= 33 bits, the key repeats
// every width up to d (counted at the widest, summed down later).
template <int Words>
void count_bucket(std::vector<kept<Words>>& keys, int width, const std::vector<int>& widths,
                  const std::vector<uint64_t>& looks, std::vector<std::vector<uint64_t>>& at)
{
    sort_by_bits(keys);
    const size_t n = keys.size();
    std::vector<int> best(n, 0);
    // The nearest earlier key on the left of each, by a stack of keys
    // whose tours fall from bottom to top; then the same from the right.
    std::vector<size_t> stack;
    for (int side = 0; side < 2; ++side) {
        stack.clear();
        for (size_t s = 0; s < n; ++s) {
            const size_t i = side == 0 ? s : n - 1 - s;
            while (!stack.empty() && keys[stack.back()].tour > keys[i].tour) stack.pop_back();
            if (!stack.empty()) best[i] = std::max(best[i], common(keys[i], keys[stack.back()], width));
            stack.push_back(i);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (best[i] < widths.front()) continue;
        // The widest width of the list that d reaches.
        const size_t w =
            static_cast<size_t>(std::upper_bound(widths.begin(), widths.end(), best[i]) - widths.begin()) - 1;
        const size_t look =
            static_cast<size_t>(std::lower_bound(looks.begin(), looks.end(), keys[i].tour) - looks.begin());
        if (look < looks.size()) ++at[look][w];
    }
}

// One reading of the tours for one range of windows [from, to), every
// hash's families counted into counts (per hash, per family, per look, per
// width: each key at its widest width, at its own look).
template <int Words>
class range_reading {
public:
    range_reading(const wide_reading& h, size_t threads) : hash_(h), widths_(wide_widths(h.entry.width))
    {
        for (auto& f : stores_) f.of_thread.resize(threads);
    }

    // The tours first + 1 ... first + n with values v, the value before the
    // first given: each family's keys made for all of them, then those of
    // windows that repeated kept, each window's bit fetched ahead (they lie
    // at random in 512 MiB).
    void sight(size_t thread, uint64_t first, const hash_value* v, size_t n, const hash_value& before, uint64_t from,
               uint64_t to)
    {
        constexpr size_t AHEAD = 32;
        keys_.resize(n);
        for (int f = 0; f < FAMILIES; ++f) {
            const bool xors = f == XORS_TOP || f == XORS_BOTTOM, bottom = f == VALUES_BOTTOM || f == XORS_BOTTOM;
            // The keys of the range alone are made: a reading spread over
            // processes sees every tour and keeps a share of the ranges.
            size_t m = 0;
            for (size_t i = xors && first == 0 ? 1 : 0; i < n; ++i) {
                const hash_value& p = i > 0 ? v[i - 1] : before;
                const hash_value x = xors ? hash_value{v[i].low ^ p.low, v[i].high ^ p.high} : v[i];
                const uint64_t w = window_of<Words>(x, bottom);
                if (w < from || w >= to) continue;
                family_bits<Words>(x, bottom, keys_[m].bits);
                keys_[m++].tour = first + i + 1;
            }
            const uint64_t* repeated = hash_.repeated[f];
            const auto window = [&](size_t i) { return keys_[i].bits[0] >> 32; };
            auto& store = stores_[f].of_thread[thread];
            for (size_t i = 0; i < m; ++i) {
                if (i + AHEAD < m) __builtin_prefetch(repeated + (window(i + AHEAD) >> 6));
                const uint64_t w = window(i);
                if ((repeated[w >> 6] >> (w & 63) & 1) == 0) continue;
                store[static_cast<size_t>((w - from) * BUCKETS / (to - from))].add(keys_[i]);
            }
        }
    }

    // The tasks of counting: a family's bucket each.
    size_t tasks() const { return FAMILIES * BUCKETS; }
    void count(size_t task, const std::vector<uint64_t>& looks, std::vector<std::vector<uint64_t>>& at)
    {
        const int f = static_cast<int>(task / BUCKETS);
        const size_t b = task % BUCKETS;
        size_t n = 0;
        for (auto& t : stores_[f].of_thread) n += t[b].size();
        std::vector<kept<Words>> keys;
        keys.reserve(n);
        for (auto& t : stores_[f].of_thread) t[b].take(keys);
        count_bucket(keys, hash_.entry.width, widths_, looks, at);
    }

    size_t widths() const { return widths_.size(); }

private:
    const wide_reading& hash_;
    std::vector<int> widths_;
    std::array<family_store<Words>, FAMILIES> stores_;
    static thread_local std::vector<kept<Words>> keys_;  // of one block, one family at a time
};

template <int Words>
thread_local std::vector<kept<Words>> range_reading<Words>::keys_;

// One range's reading for one hash, whatever its width.
struct any_reading {
    std::unique_ptr<range_reading<1>> narrow;
    std::unique_ptr<range_reading<2>> wide;
    void sight(size_t thread, uint64_t first, const hash_value* v, size_t n, const hash_value& b, uint64_t from,
               uint64_t to) const
    {
        if (narrow) narrow->sight(thread, first, v, n, b, from, to);
        else wide->sight(thread, first, v, n, b, from, to);
    }
    void count(size_t task, const std::vector<uint64_t>& looks, std::vector<std::vector<uint64_t>>& at) const
    {
        if (narrow) narrow->count(task, looks, at);
        else wide->count(task, looks, at);
    }
};

// Runs work(0) ... work(n - 1), each on a thread of its own, the first on
// the caller's; whatever one throws is kept for the caller to rethrow.
template <class Work>
void on_threads(size_t n, std::mutex& mutex, std::exception_ptr& failure, Work work)
{
    const auto guarded = [&](size_t me) {
        try {
            work(me);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < n; ++t) pool.emplace_back(guarded, t);
    guarded(0);
    for (std::thread& t : pool) t.join();
}

}  // namespace

uint64_t range_start(int range, int ranges)
{
    // In whole words of the sets: a process keeps the words of its ranges.
    constexpr uint64_t WORDS = (uint64_t{1} << 32) / 64;
    return 64 * (WORDS * static_cast<uint64_t>(std::min(range, ranges)) / static_cast<uint64_t>(ranges));
}

uint64_t kept_keys(uint64_t repeats32, const uint64_t* repeated)
{
    uint64_t windows = 0;
    for (size_t i = 0; i < seen_set::BYTES / 8; ++i) windows += static_cast<uint64_t>(std::popcount(repeated[i]));
    return repeats32 + windows;
}

size_t kept_bytes(int width)
{
    return width > 64 ? 2 * sizeof(uint64_t) + sizeof(uint32_t) : sizeof(uint64_t) + sizeof(uint32_t);
}

reading_plan plan_reading(size_t bytes, size_t budget)
{
    reading_plan p;
    // A quarter more than the even share, for a range that draws more keys.
    const double each = static_cast<double>(std::max<size_t>(budget, 1)) / 1.25;
    p.ranges = static_cast<int>(std::clamp(std::ceil(static_cast<double>(bytes) / each), 1.0, 65536.0));
    p.bytes_each = bytes / static_cast<size_t>(p.ranges);
    return p;
}

namespace {

// Per hash, family, look and width of the hash: zero.
std::vector<wide_counts> zero_counts(const std::vector<wide_reading>& hashes, const std::vector<uint64_t>& looks)
{
    std::vector<wide_counts> counts(hashes.size());
    for (size_t h = 0; h < hashes.size(); ++h)
        for (auto& f : counts[h])
            f.assign(looks.size(), std::vector<uint64_t>(wide_widths(hashes[h].entry.width).size()));
    return counts;
}

// Reads the first `tours` tours of the stream into the readings of one
// range of windows, [from, to), on n_threads threads; a stop ends it.
void read_range(const std::vector<wide_reading>& hashes, key_kind key, tour_stream& tours_again, uint64_t tours,
                const std::vector<any_reading>& readings, uint64_t from, uint64_t to, size_t n_threads,
                const stop_request& stop)
{
    std::mutex reading;
    uint64_t read = 0;
    uint8_t before_next[SQUARES] = {};
    std::exception_ptr failure;
    const auto work = [&](size_t me) {
        std::vector<key_hasher> hashers;
        hashers.reserve(hashes.size());
        for (const wide_reading& w : hashes) hashers.emplace_back(w.entry, key);
        std::vector<std::vector<uint32_t>> windows(2 * hashes.size());
        std::vector<std::vector<hash_value>> full(hashes.size());
        std::vector<double> ns(hashes.size());
        tour_block block;
        uint8_t before[SQUARES];
        for (;;) {
            uint64_t first;
            {
                std::lock_guard lock(reading);
                if (read >= tours || stop.asked() || failure || !tours_again.next(block)) return;
                first = read;
                read += block.tours;
                std::copy_n(before_next, SQUARES, before);
                std::copy_n(block.last, SQUARES, before_next);
            }
            std::vector<uint32_t*> of_windows;
            std::vector<hash_value*> whole;
            for (auto& w : windows) {
                w.resize(block.tours);
                of_windows.push_back(w.data());
            }
            for (auto& f : full) {
                f.resize(block.tours);
                whole.push_back(f.data());
            }
            key_hasher::hash_blocks(hashers, block, before, of_windows.data(), ns.data(), whole.data());
            const uint64_t n = std::min<uint64_t>(block.tours, tours - first);
            for (size_t h = 0; h < hashes.size(); ++h) {
                const hash_value previous = first > 0 ? hashers[h].value_of_path(before) : hash_value{};
                readings[h].sight(me, first, full[h].data(), static_cast<size_t>(n), previous, from, to);
            }
        }
    };
    on_threads(n_threads, reading, failure, work);
    if (failure) std::rethrow_exception(failure);
}

// The buckets of one range sorted and scanned on n_counting threads, each
// thread counting into its own counts, then added into found.
void count_range(const std::vector<wide_reading>& hashes, const std::vector<any_reading>& readings,
                 const std::vector<uint64_t>& looks, size_t n_counting, std::vector<wide_counts>& found)
{
    std::mutex counting;
    std::exception_ptr failure;
    std::atomic<size_t> next{0};
    const size_t tasks = FAMILIES * BUCKETS;
    std::vector<std::vector<wide_counts>> of_thread(n_counting);
    const auto count = [&](size_t me) {
        of_thread[me] = zero_counts(hashes, looks);
        for (size_t t; (t = next++) < tasks * hashes.size();) {
            const size_t h = t / tasks, task = t % tasks;
            readings[h].count(task, looks, of_thread[me][h][task / BUCKETS]);
        }
    };
    on_threads(n_counting, counting, failure, count);
    if (failure) std::rethrow_exception(failure);
    for (const auto& mine : of_thread)
        for (size_t h = 0; h < hashes.size(); ++h)
            for (int f = 0; f < FAMILIES; ++f)
                for (size_t l = 0; l < looks.size(); ++l)
                    for (size_t w = 0; w < found[h][f][l].size(); ++w) found[h][f][l][w] += mine[h][f][l][w];
}

}  // namespace

std::vector<wide_counts> read_wide_spectra(const std::vector<wide_reading>& hashes, key_kind key,
                                           const std::function<std::unique_ptr<tour_stream>()>& stream, uint64_t tours,
                                           const std::vector<uint64_t>& looks, const reading_plan& plan, int threads,
                                           int counting_threads, const stop_request& stop,
                                           const std::function<void(int)>& on_range, int rank, int ranks)
{
    const size_t n_threads = static_cast<size_t>(std::max(1, threads));
    const size_t n_counting = static_cast<size_t>(std::max(1, counting_threads));
    // Per hash, family, look and width: keys counted at that widest width.
    std::vector<wide_counts> found = zero_counts(hashes, looks);
    for (int first = 0; first < plan.ranges && !stop.asked(); first += ranks) {
        // A process past the last range still reads, keeping nothing: every
        // process reads each time.
        const int r = first + rank;
        on_range(first / ranks);
        const uint64_t from = range_start(r, plan.ranges), to = range_start(r + 1, plan.ranges);
        std::vector<any_reading> readings(hashes.size());
        for (size_t h = 0; h < hashes.size(); ++h) {
            if (hashes[h].entry.width > 64) readings[h].wide = std::make_unique<range_reading<2>>(hashes[h], n_threads);
            else readings[h].narrow = std::make_unique<range_reading<1>>(hashes[h], n_threads);
        }
        read_range(hashes, key, *stream(), tours, readings, from, to, n_threads, stop);
        if (stop.asked()) break;
        count_range(hashes, readings, looks, n_counting, found);
    }
    // Each key counted at its own look and widest width: the repeats of w
    // bits at a look are those of every width from w up, at every look up
    // to it.
    for (wide_counts& c : found)
        for (auto& f : c) {
            for (auto& at : f)
                for (size_t w = at.size(); w-- > 1;) at[w - 1] += at[w];
            for (size_t l = 1; l < f.size(); ++l)
                for (size_t w = 0; w < f[l].size(); ++w) f[l][w] += f[l - 1][w];
        }
    return found;
}
