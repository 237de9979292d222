#include "full_width.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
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

// The candidates' values, each once, with a bit per place of a filter that
// a value can only match where its bit is set: most keys are passed over
// without a search.
class candidate_set {
public:
    explicit candidate_set(const std::vector<candidate>& c)
    {
        for (const candidate& x : c) values_.push_back(x.value);
        std::sort(values_.begin(), values_.end());
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
        uint64_t bits = uint64_t{1} << 16;
        while (bits < 16 * values_.size() && bits < (uint64_t{1} << 32)) bits <<= 1;
        mask_ = bits - 1;
        filter_.assign(bits / 64, 0);
        for (const hash_value& v : values_) filter_[(v.low & mask_) >> 6] |= uint64_t{1} << (v.low & 63);
    }
    bool holds(const hash_value& v) const
    {
        if ((filter_[(v.low & mask_) >> 6] >> (v.low & 63) & 1) == 0) return false;
        return std::binary_search(values_.begin(), values_.end(), v);
    }

private:
    std::vector<hash_value> values_;
    std::vector<uint64_t> filter_;
    uint64_t mask_;
};

// The tours (from 1) of the repeats among the sightings of candidates'
// values: all but the first of each value.
std::vector<uint64_t> repeats_of(std::vector<candidate>& seen)
{
    std::sort(seen.begin(), seen.end(), [](const candidate& a, const candidate& b) {
        return a.value == b.value ? a.tour < b.tour : a.value < b.value;
    });
    std::vector<uint64_t> tours;
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i].value == seen[i - 1].value) tours.push_back(seen[i].tour + 1);
    std::sort(tours.begin(), tours.end());
    return tours;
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
    std::vector<candidate> v, x;
    for (size_t i = 0; i < b.full.size(); ++i) {
        if (b.marks[0][0][i] && b.marks[1][0][i]) v.push_back({b.full[i], first + i});
        // The stream's first key has no XOR.
        if (b.marks[0][1][i] && b.marks[1][1][i] && first + i > 0)
            x.push_back({b.full[i] ^ (i > 0 ? b.full[i - 1] : b.before), first + i});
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
    std::vector<candidate_set> values, neighbours;
    for (size_t h = 0; h < n_hashes; ++h) {
        reach = std::min(reach, candidates[h]->reach());
        values.emplace_back(candidates[h]->values);
        neighbours.emplace_back(candidates[h]->neighbours);
        candidates[h]->values = {};
        candidates[h]->neighbours = {};
    }
    // The threads take the stream's blocks in turn, each with the tour
    // before it, and look up their keys on their own: a key's XOR at the
    // start of a block is made from the value of that tour before.
    std::mutex reading;
    uint64_t read = 0;
    uint8_t before_next[SQUARES] = {};
    std::vector<std::vector<std::vector<candidate>>> seen_values(static_cast<size_t>(threads)),
        seen_neighbours(static_cast<size_t>(threads));
    std::exception_ptr failure;
    const auto work = [&](size_t me) {
        try {
            std::vector<key_hasher> hashers;
            hashers.reserve(hashes.size());
            for (const hash_entry& e : hashes) hashers.emplace_back(e, key);
            std::vector<std::vector<uint32_t>> windows(2 * n_hashes);
            std::vector<std::vector<hash_value>> full(n_hashes);
            std::vector<double> ns(n_hashes);
            seen_values[me].resize(n_hashes);
            seen_neighbours[me].resize(n_hashes);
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
                    const hash_value previous = first > 0 ? hashers[h].value_of_path(before) : hash_value{};
                    const auto xor_at = [&](uint64_t i) { return v[i] ^ (i > 0 ? v[i - 1] : previous); };
                    for (uint64_t i = 0; i < n; ++i) {
                        const uint64_t t = first + i;
                        if (values[h].holds(v[i])) seen_values[me][h].push_back({v[i], t});
                        if (t > 0) {
                            const hash_value x = xor_at(i);
                            if (neighbours[h].holds(x)) seen_neighbours[me][h].push_back({x, t});
                        }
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
        std::vector<candidate> v, x;
        for (size_t t = 0; t < static_cast<size_t>(threads); ++t) {
            v.insert(v.end(), seen_values[t][h].begin(), seen_values[t][h].end());
            x.insert(x.end(), seen_neighbours[t][h].begin(), seen_neighbours[t][h].end());
        }
        found[h].reach = reach;
        found[h].values = repeats_of(v);
        found[h].neighbours = repeats_of(x);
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

uint64_t full_repeats::values_by(uint64_t t) const
{
    return static_cast<uint64_t>(std::upper_bound(values.begin(), values.end(), t) - values.begin());
}

uint64_t full_repeats::neighbours_by(uint64_t t) const
{
    return static_cast<uint64_t>(std::upper_bound(neighbours.begin(), neighbours.end(), t) - neighbours.begin());
}
