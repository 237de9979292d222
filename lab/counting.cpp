#include "counting.h"

#include <algorithm>

namespace {

// Values between a slot's fetch and its count: enough fetches in flight to
// keep memory busy (measured: 128 ahead counts in half the time of 16).
constexpr size_t AHEAD = 128;

}  // namespace

void slot_table::attach(uint8_t* slots, int bits)
{
    slots_ = slots;
    size_ = uint32_t{1} << bits;
    reached_.fill(0);
    reached_[0] = size_;
    beyond_.clear();
}

void slot_table::figures(uint64_t& max, uint64_t& at_max, uint64_t& free) const
{
    free = reached_[0] - reached_[1];
    if (reached_[FULL] == 0) {
        uint32_t c = FULL;
        while (c > 0 && reached_[c] == 0) --c;
        max = c;
        at_max = reached_[c] - (c < FULL ? reached_[c + 1] : 0);
        return;
    }
    // Some slot is full: its count is FULL plus what it holds beyond.
    max = FULL;
    at_max = reached_[FULL] - beyond_.size();
    for (const auto& [slot, more] : beyond_) {
        const uint64_t v = FULL + more;
        if (v > max) {
            max = v;
            at_max = 1;
        } else if (v == max) {
            ++at_max;
        }
    }
}

std::vector<uint64_t> slot_table::histogram() const
{
    uint64_t max, at_max, free;
    figures(max, at_max, free);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max + 1, HISTOGRAM_CAP));
    std::vector<uint64_t> h(n, 0);
    for (size_t c = 0; c < std::min<size_t>(n, FULL); ++c) h[c] = reached_[c] - reached_[c + 1];
    if (n > FULL) {
        // Full slots, by what they hold beyond; those past the cap go to the
        // last entry.
        h[FULL] = reached_[FULL] - beyond_.size();
        for (const auto& [slot, more] : beyond_) h[std::min<uint64_t>(FULL + more, n - 1)] += 1;
    }
    return h;
}

uint32_t slot_table::deepest() const
{
    uint64_t max, at_max, free;
    figures(max, at_max, free);
    for (uint32_t j = 0; j < size_; ++j)
        if (count_at(j) == max) return j;
    return 0;
}

uint64_t slot_table::count_at(uint32_t j) const
{
    if (slots_[j] < FULL) return slots_[j];
    const auto it = beyond_.find(j);
    return FULL + (it == beyond_.end() ? 0 : it->second);
}

size_t hash_counts::bytes_needed(int bits) { return 2 * (size_t{1} << bits) + 2 * seen_set::BYTES; }

hash_counts::hash_counts(int bits, uint8_t* memory) : bits_(bits), mask_((uint32_t{1} << bits) - 1)
{
    // The sets first: they are a multiple of every page size.
    values_.attach(reinterpret_cast<uint64_t*>(memory));
    neighbours_.attach(reinterpret_cast<uint64_t*>(memory + seen_set::BYTES));
    low_.attach(memory + 2 * seen_set::BYTES, bits);
    high_.attach(memory + 2 * seen_set::BYTES + (size_t{1} << bits), bits);
}

// Each table in turn, each access fetched AHEAD values before it is made:
// one table at a time keeps the fetches in flight to one stream of places.
void hash_counts::count(const uint32_t* v, size_t n)
{
    const int shift = 32 - bits_;
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) low_.prefetch(v[i + AHEAD] & mask_);
        low_.raise(v[i] & mask_);
    }
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) high_.prefetch(v[i + AHEAD] >> shift);
        high_.raise(v[i] >> shift);
    }
    uint64_t repeats = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) values_.prefetch(v[i + AHEAD]);
        repeats += values_.mark(v[i]);
    }
    collisions_ += repeats;
    // The XOR of each value with the one before it; the stream's first value
    // has none.
    repeats = 0;
    size_t i = 0;
    if (keys_ == 0 && n > 0) i = 1;
    for (uint32_t prev = i > 0 ? v[0] : previous_; i < n; prev = v[i], ++i) {
        if (i + AHEAD < n) neighbours_.prefetch(v[i + AHEAD] ^ v[i + AHEAD - 1]);
        repeats += neighbours_.mark(v[i] ^ prev);
    }
    neighbour_collisions_ += repeats;
    if (n > 0) previous_ = v[n - 1];
    keys_ += n;
}

look hash_counts::snapshot() const
{
    look l;
    l.tours = keys_;
    l.bits = bits_;
    low_.figures(l.max_low, l.at_max_low, l.free_low);
    high_.figures(l.max_high, l.at_max_high, l.free_high);
    l.collisions = collisions_;
    l.neighbour_collisions = neighbour_collisions_;
    l.histogram_low = low_.histogram();
    l.histogram_high = high_.histogram();
    return l;
}
