#include "counting.h"

#include <algorithm>
#include <type_traits>

namespace {

// Values between a slot's fetch and its count: enough fetches in flight to
// keep memory busy, where fewer leave it waiting.
constexpr size_t AHEAD = 128;

// Raises table at place(i) for i < n, each place fetched AHEAD before its
// count.
template <class Table, class Place>
void raise_each(Table& table, size_t n, Place place)
{
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) table.prefetch(place(i + AHEAD));
        table.raise(place(i));
    }
}

// Marks value(i) in set for i < n in the same way, each newly seen one
// added to its prefixes and each seen before marked in repeated (if kept);
// returns how many were seen before.
// The windows that repeated are marked after the pass, each fetched ahead
// in turn: marked as they come, each would wait on memory that no cache
// holds (a repeat in eight, at a billion keys).
template <class Value>
uint64_t mark_each(seen_set& set, prefix_levels& levels, uint64_t* repeated, size_t n, Value value,
                   std::vector<uint32_t>& repeats_found)
{
    uint64_t repeats = 0;
    if (repeated && repeats_found.size() < n) repeats_found.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) set.prefetch(value(i + AHEAD));
        const uint32_t x = value(i);
        if (set.has(x)) {
            if (repeated) repeats_found[repeats] = x;
            ++repeats;
        } else {
            levels.add(set.words(), x);
            set.mark(x);
        }
    }
    if (repeated)
        for (size_t j = 0; j < repeats; ++j) {
            if (j + AHEAD < repeats) __builtin_prefetch(repeated + (repeats_found[j + AHEAD] >> 6), 1);
            const uint32_t x = repeats_found[j];
            repeated[x >> 6] |= uint64_t{1} << (x & 63);
        }
    return repeats;
}

}  // namespace

void slot_table::attach(uint8_t* slots, uint32_t size)
{
    slots_ = slots;
    size_ = size;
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

size_t hash_counts::bytes_needed(int bits, int tables)
{
    const size_t slots = size_t{(tables & LOW) != 0} + size_t{(tables & HIGH) != 0};
    return 2 * (seen_set::BYTES + prefix_levels::BYTES) + slots * (size_t{1} << bits);
}

hash_counts::hash_counts(int bits, uint8_t* memory, int part, int parts, int tables, uint8_t* repeated)
    : bits_(bits),
      mask_((uint32_t{1} << bits) - 1),
      whole_(parts <= TABLES),
      tables_(tables & ALL),
      reversed_((tables & REVERSED) != 0)
{
    const int asked = tables_;
    // No more parts than tables: whole tables to each part, dealt in turn,
    // so that no part picks its places out of every value.
    if (whole_) {
        int order[TABLES], n = 0;
        for (const table t : {LOW, HIGH, VALUES, NEIGHBOURS})
            if (asked & t) order[n++] = t;
        tables_ = 0;
        for (int t = part; t < n; t += parts) tables_ |= order[t];
        part = 0;
        parts = 1;
    }
    // Ranges of whole units of places: no two parts ever write the same
    // word of a table, a set or a prefix level.
    const auto range = [&](uint64_t places, uint64_t unit, auto& first, auto& size) {
        const uint64_t units = places / unit;
        const uint64_t from = units * static_cast<uint64_t>(part) / static_cast<uint64_t>(parts);
        const uint64_t to = units * static_cast<uint64_t>(part + 1) / static_cast<uint64_t>(parts);
        first = static_cast<std::remove_reference_t<decltype(first)>>(from * unit);
        size = static_cast<std::remove_reference_t<decltype(size)>>((to - from) * unit);
    };
    range(uint64_t{1} << bits, 64, low_first_, low_size_);
    range(uint64_t{1} << 32, prefix_levels::UNIT, value_first_, value_size_);
    // The sets first: they are a multiple of every page size.
    values_.attach(reinterpret_cast<uint64_t*>(memory));
    neighbours_.attach(reinterpret_cast<uint64_t*>(memory + seen_set::BYTES));
    uint8_t* levels = memory + 2 * seen_set::BYTES;
    value_levels_.attach(reinterpret_cast<uint64_t*>(levels));
    neighbour_levels_.attach(reinterpret_cast<uint64_t*>(levels + prefix_levels::BYTES));
    uint8_t* slots = levels + 2 * prefix_levels::BYTES;
    const size_t table = size_t{1} << bits;
    low_.attach(slots + low_first_, counts(LOW) ? low_size_ : 0);
    high_.attach(slots + ((asked & LOW) ? table : 0) + low_first_, counts(HIGH) ? low_size_ : 0);
    if (repeated) {
        repeated_[0] = reinterpret_cast<uint64_t*>(repeated);
        repeated_[1] = reinterpret_cast<uint64_t*>(repeated + seen_set::BYTES);
    }
}

// Each table in turn, each access fetched AHEAD values before it is made:
// one table at a time keeps the fetches in flight to one stream of places.
void hash_counts::count(const uint32_t* v, size_t n)
{
    if (!whole_) {
        count_part(v, n);
        return;
    }
    const int shift = 32 - bits_;
    if (counts(LOW)) raise_each(low_, n, [&](size_t i) { return v[i] & mask_; });
    if (counts(HIGH)) raise_each(high_, n, [&](size_t i) { return v[i] >> shift; });
    if (counts(VALUES))
        collisions_ += mark_each(
            values_, value_levels_, repeated_[0], n, [&](size_t i) { return index(v[i]); }, repeats_found_);
    // The XOR of each value with the one before it; the stream's first value
    // has none.
    if (counts(NEIGHBOURS)) {
        const size_t first = keys_ == 0 && n > 0 ? 1 : 0;
        const uint32_t before = previous_;
        neighbour_collisions_ += mark_each(
            neighbours_, neighbour_levels_, repeated_[1], n - first,
            [&](size_t i) {
                const size_t j = i + first;
                return index(v[j] ^ (j > 0 ? v[j - 1] : before));
            },
            repeats_found_);
    }
    if (n > 0) previous_ = v[n - 1];
    keys_ += n;
}

// The places of each table that fall in this part, picked without a branch
// (which of them do is random), then counted as above.
void hash_counts::count_part(const uint32_t* v, size_t n)
{
    if (picked_.size() < n) picked_.resize(n);
    uint32_t* q = picked_.data();
    const auto value_in = [&](uint32_t x) { return uint64_t{x - static_cast<uint32_t>(value_first_)} < value_size_; };
    size_t m = 0;
    if (counts(LOW)) {
        for (size_t i = 0; i < n; ++i) {
            q[m] = (v[i] & mask_) - low_first_;
            m += q[m] < low_size_;
        }
        raise_each(low_, m, [&](size_t i) { return q[i]; });
    }
    if (counts(HIGH)) {
        const int shift = 32 - bits_;
        m = 0;
        for (size_t i = 0; i < n; ++i) {
            q[m] = (v[i] >> shift) - low_first_;
            m += q[m] < low_size_;
        }
        raise_each(high_, m, [&](size_t i) { return q[i]; });
    }
    if (counts(VALUES)) {
        m = 0;
        for (size_t i = 0; i < n; ++i) {
            q[m] = index(v[i]);
            m += value_in(q[m]);
        }
        collisions_ += mark_each(
            values_, value_levels_, repeated_[0], m, [&](size_t i) { return q[i]; }, repeats_found_);
    }
    if (counts(NEIGHBOURS)) {
        m = 0;
        size_t i = 0;
        if (keys_ == 0 && n > 0) i = 1;
        for (uint32_t prev = i > 0 ? v[0] : previous_; i < n; prev = v[i], ++i) {
            q[m] = index(v[i] ^ prev);
            m += value_in(q[m]);
        }
        neighbour_collisions_ += mark_each(
            neighbours_, neighbour_levels_, repeated_[1], m, [&](size_t k) { return q[k]; }, repeats_found_);
    }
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
    if (counts(VALUES)) l.prefixes[0] = value_levels_.distinct();
    if (counts(NEIGHBOURS)) l.prefixes[1] = neighbour_levels_.distinct();
    return l;
}

look merged(const std::vector<look>& parts)
{
    look l = parts.front();
    // The highest count of all, the slots holding it in any part, and the
    // free slots of every part.
    const auto join = [](uint64_t& max, uint64_t& at_max, uint64_t& free, uint64_t m, uint64_t a, uint64_t f) {
        if (m > max) {
            max = m;
            at_max = a;
        } else if (m == max) {
            at_max += a;
        }
        free += f;
    };
    const auto add = [](std::vector<uint64_t>& to, const std::vector<uint64_t>& h) {
        if (to.size() < h.size()) to.resize(h.size(), 0);
        for (size_t c = 0; c < h.size(); ++c) to[c] += h[c];
    };
    for (size_t p = 1; p < parts.size(); ++p) {
        const look& o = parts[p];
        join(l.max_low, l.at_max_low, l.free_low, o.max_low, o.at_max_low, o.free_low);
        join(l.max_high, l.at_max_high, l.free_high, o.max_high, o.at_max_high, o.free_high);
        l.collisions += o.collisions;
        l.neighbour_collisions += o.neighbour_collisions;
        add(l.histogram_low, o.histogram_low);
        add(l.histogram_high, o.histogram_high);
        for (int k : {0, 1}) add(l.prefixes[k], o.prefixes[k]);
    }
    return l;
}
