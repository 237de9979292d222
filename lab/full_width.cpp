#include "full_width.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "engine.h"

// Found by argument-dependent lookup, in hash_value's namespace.
static bool operator<(const hash_value& a, const hash_value& b)
{
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}
static bool operator==(const hash_value& a, const hash_value& b) { return a.high == b.high && a.low == b.low; }
static hash_value operator^(const hash_value& a, const hash_value& b) { return {a.low ^ b.low, a.high ^ b.high}; }

namespace {

// A value's place in the tables, from both its halves, so that values
// that differ in a few bits, or only in their high half, still spread.
uint64_t spread(const hash_value& v)
{
    constexpr uint64_t MIX_LOW = 0x9E3779B97F4A7C15, MIX_HIGH = 0xC2B2AE3D27D4EB4F;
    const uint64_t x = v.low * MIX_LOW ^ v.high * MIX_HIGH;
    return x ^ x >> 29;
}

// The candidates' values, each once, grouped by the top bits of their
// spread, with a bit per place of a filter (its low bits) that a value can
// only match where its bit is set: most keys are passed over at one read,
// and the rest find their group at a second. Beside each value, the
// earliest tour it was seen at.
class candidate_set {
public:
    // Takes the values over: sorted and made unique where they lie.
    explicit candidate_set(std::vector<hash_value>&& c) : values_(std::move(c))
    {
        while ((uint64_t{1} << group_bits_) < values_.size()) ++group_bits_;
        const auto group = [&](const hash_value& v) { return group_of(spread(v)); };
        std::sort(values_.begin(), values_.end(), [&](const hash_value& a, const hash_value& b) {
            const uint64_t ga = group(a), gb = group(b);
            return ga != gb ? ga < gb : a < b;
        });
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
        values_.shrink_to_fit();
        // Values fewer than 2^32: a hash keeps at most a GiB of them.
        starts_.assign((size_t{1} << group_bits_) + 1, 0);
        for (const hash_value& v : values_) ++starts_[group(v) + 1];
        for (size_t g = 1; g < starts_.size(); ++g) starts_[g] += starts_[g - 1];
        uint64_t bits = uint64_t{1} << 16;
        while (bits < 16 * values_.size() && bits < (uint64_t{1} << 32)) bits <<= 1;
        mask_ = bits - 1;
        filter_.assign(bits / 64, 0);
        for (const hash_value& v : values_) {
            const uint64_t at = spread(v) & mask_;
            filter_[at >> 6] |= uint64_t{1} << (at & 63);
        }
        first_ = std::make_unique<std::atomic<uint64_t>[]>(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) first_[i].store(UNSEEN, std::memory_order_relaxed);
    }

    // A sighting of v at tour t, from any thread: if v is a candidate's value
    // seen at another tour too, the later of the two is a repeat, added to
    // `repeats` (numbered from 1). Every sighting but the earliest of each
    // value is added once, whatever order the blocks come in.
    void sight(const hash_value& v, uint64_t t, std::vector<uint64_t>& repeats)
    {
        const uint64_t s = spread(v);
        if ((filter_[(s & mask_) >> 6] >> (s & 63) & 1) == 0) return;
        const uint64_t g = group_of(s);
        for (uint32_t i = starts_[g]; i < starts_[g + 1]; ++i) {
            if (!(values_[i] == v)) continue;
            uint64_t seen = first_[i].load(std::memory_order_relaxed);
            while (t < seen && !first_[i].compare_exchange_weak(seen, t, std::memory_order_relaxed)) {}
            if (seen != UNSEEN) repeats.push_back(std::max(seen, t) + 1);
            return;
        }
    }

private:
    static constexpr uint64_t UNSEEN = UINT64_MAX;
    uint64_t group_of(uint64_t s) const { return group_bits_ == 0 ? 0 : s >> (64 - group_bits_); }

    std::vector<hash_value> values_;
    std::vector<uint32_t> starts_;  // of each group, and the end of the last
    std::vector<uint64_t> filter_;
    std::unique_ptr<std::atomic<uint64_t>[]> first_;
    uint64_t mask_;
    int group_bits_ = 0;
};

// Every thread's repeats of one kind, in order, each thread's let go once
// taken.
std::vector<uint64_t> merged(std::vector<std::vector<uint64_t>>& of_threads)
{
    size_t total = 0;
    for (const std::vector<uint64_t>& r : of_threads) total += r.size();
    std::vector<uint64_t> all;
    all.reserve(total);
    for (std::vector<uint64_t>& r : of_threads) {
        all.insert(all.end(), r.begin(), r.end());
        r = {};
    }
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace

void wide_block::reset(uint64_t tours)
{
    full.resize(tours);
    for (auto& lane : marks)
        for (auto& m : lane) m.assign(tours, 0);
}

void full_width_candidates::gather(const wide_block& b, uint64_t first)
{
    std::vector<hash_value> v, x;
    for (size_t i = 0; i < b.full.size(); ++i) {
        if (b.marks[0][0][i] && b.marks[1][0][i]) v.push_back(b.full[i]);
        // The stream's first key has no XOR.
        if (b.marks[0][1][i] && b.marks[1][1][i] && first + i > 0)
            x.push_back(b.full[i] ^ (i > 0 ? b.full[i - 1] : b.before));
    }
    if (v.empty() && x.empty()) return;
    std::lock_guard lock(mutex_);
    if (values.size() + neighbours.size() + v.size() + x.size() > most_) {
        reach_ = std::min(reach_, first);
        return;
    }
    values.insert(values.end(), v.begin(), v.end());
    neighbours.insert(neighbours.end(), x.begin(), x.end());
}

std::vector<full_repeats> find_full_repeats(const std::vector<hash_entry>& hashes, key_kind key, tour_stream& stream,
                                            uint64_t tours, const std::vector<full_width_candidates*>& candidates,
                                            int threads)
{
    const size_t n_hashes = hashes.size();
    std::vector<full_repeats> found(n_hashes);
    uint64_t reach = tours;
    for (size_t h = 0; h < n_hashes; ++h) reach = std::min(reach, candidates[h]->reach());
    // Each hash's two tables made side by side: sorting tens of millions of
    // values takes seconds each.
    std::vector<std::optional<candidate_set>> values(n_hashes), neighbours(n_hashes);
    {
        std::exception_ptr failure;
        std::mutex failing;
        const auto make = [&](std::optional<candidate_set>& set, std::vector<hash_value>& from) {
            try {
                set.emplace(std::move(from));
            } catch (...) {
                std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
            }
            from = {};
        };
        std::vector<std::thread> making;
        for (size_t h = 0; h < n_hashes; ++h) {
            making.emplace_back(make, std::ref(values[h]), std::ref(candidates[h]->values));
            making.emplace_back(make, std::ref(neighbours[h]), std::ref(candidates[h]->neighbours));
        }
        for (std::thread& t : making) t.join();
        if (failure) std::rethrow_exception(failure);
    }
    // The threads take the stream's blocks in turn, each with the tour
    // before it, and look up their keys on their own: a key's XOR at the
    // start of a block is made from the value of that tour before.
    std::mutex reading;
    uint64_t read = 0;
    uint8_t before_next[SQUARES] = {};
    using repeats = std::vector<std::vector<uint64_t>>;  // of each thread
    std::vector<repeats> value_repeats(n_hashes, repeats(static_cast<size_t>(threads))),
        neighbour_repeats(n_hashes, repeats(static_cast<size_t>(threads)));
    std::exception_ptr failure;
    const auto work = [&](size_t me) {
        try {
            std::vector<key_hasher> hashers;
            hashers.reserve(hashes.size());
            for (const hash_entry& e : hashes) hashers.emplace_back(e, key);
            std::vector<std::vector<uint32_t>> windows(2 * n_hashes);
            std::vector<std::vector<hash_value>> full(n_hashes);
            std::vector<double> ns(n_hashes);
            tour_block block;
            uint8_t before[SQUARES];
            for (;;) {
                uint64_t first;
                {
                    std::lock_guard lock(reading);
                    // Past the shortest reach no candidate is known of some hash.
                    if (read >= reach || stop_signal || failure || !stream.next(block)) return;
                    first = read;
                    read += block.tours;
                    std::copy_n(before_next, SQUARES, before);
                    std::copy_n(block.last, SQUARES, before_next);
                }
                std::vector<uint32_t*> lanes;
                std::vector<hash_value*> whole;
                for (auto& w : windows) {
                    w.resize(block.tours);
                    lanes.push_back(w.data());
                }
                for (auto& f : full) {
                    f.resize(block.tours);
                    whole.push_back(f.data());
                }
                key_hasher::hash_blocks(hashers, block, before, lanes.data(), ns.data(), whole.data());
                const uint64_t n = std::min<uint64_t>(block.tours, reach - first);
                for (size_t h = 0; h < n_hashes; ++h) {
                    const std::vector<hash_value>& v = full[h];
                    hash_value previous = first > 0 ? hashers[h].value_of_path(before) : hash_value{};
                    std::vector<uint64_t>& value_found = value_repeats[h][me];
                    std::vector<uint64_t>& neighbour_found = neighbour_repeats[h][me];
                    for (uint64_t i = 0; i < n; ++i) {
                        const uint64_t t = first + i;
                        values[h]->sight(v[i], t, value_found);
                        if (t > 0) neighbours[h]->sight(v[i] ^ previous, t, neighbour_found);
                        previous = v[i];
                    }
                }
            }
        } catch (...) {
            std::lock_guard lock(reading);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::thread> pool;
        for (size_t t = 1; t < static_cast<size_t>(threads); ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& t : pool) t.join();
    }
    if (failure) std::rethrow_exception(failure);
    for (size_t h = 0; h < n_hashes; ++h) {
        found[h].reach = reach;
        found[h].values = merged(value_repeats[h]);
        found[h].neighbours = merged(neighbour_repeats[h]);
    }
    return found;
}

double candidate_bytes(double n)
{
    // P(both windows seen before) at key k is about (k / 2^32)^2, for the
    // values and for the XORs alike.
    constexpr double two_64 = 18446744073709551616.0;
    return 2 * n * n * n / (3 * two_64) * static_cast<double>(full_width_candidates::BYTES_EACH);
}

size_t second_reading_bytes(size_t candidates, size_t repeats)
{
    // Each value once, with its earliest tour, a group start and up to 32
    // filter bits; each repeat a tour, in the threads' vectors that may have
    // grown to twice what they hold, and once more as they are merged.
    constexpr size_t EACH = sizeof(hash_value) + sizeof(uint64_t) + 2 * sizeof(uint32_t) + 4;
    return candidates * EACH + repeats * 3 * sizeof(uint64_t) + (size_t{1} << 13);
}

uint64_t full_repeats::values_by(uint64_t t) const
{
    return static_cast<uint64_t>(std::upper_bound(values.begin(), values.end(), t) - values.begin());
}

uint64_t full_repeats::neighbours_by(uint64_t t) const
{
    return static_cast<uint64_t>(std::upper_bound(neighbours.begin(), neighbours.end(), t) - neighbours.begin());
}
