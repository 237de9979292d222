/*
 * Counts hash values in 32-bit windows and, for sampled tours, in 8-bit windows, and keeps a look
 * at each report boundary. A count_part cuts its input at those boundaries and passes each piece
 * to its byte_windows, then to its hash_counts. The looks are stored under the part's mutex, so
 * that count_window can read them while counting goes on. A report is whole once every part has
 * its look, and look_at then merges them.
 */
#include "count_window.h"

#include <algorithm>

#include "stats.h"

// A 32-bit value is counted whole, and once more with its sets reversed for
// its bottom bits; a wider one as two windows: its low 32 bits with the
// slots of its low bits and its sets reversed, its high 32 bits with those
// of its high bits, each keeping the windows that repeated.
std::vector<int> window_tables(int width)
{
    constexpr int SETS = hash_counts::VALUES | hash_counts::NEIGHBOURS;
    if (width == 32) return {hash_counts::ALL, SETS | hash_counts::REVERSED};
    return {hash_counts::LOW | SETS | hash_counts::REVERSED, hash_counts::HIGH | SETS};
}

void join_windows(look& l, const look& o)
{
    // The larger count, not the sum: a part samples each tour once however many offsets it holds,
    // and a part without offsets has zero.
    l.window_samples = std::max(l.window_samples, o.window_samples);
    const auto join = [](int& at, double& x2, int o_at, double o_x2) {
        // A negative offset means no window yet; the tie rule makes the result independent of the
        // order of joining.
        if (o_at >= 0 && (at < 0 || o_x2 > x2 || (o_x2 == x2 && o_at < at))) {
            at = o_at;
            x2 = o_x2;
        }
    };
    join(l.window8_offset, l.window8_x2, o.window8_offset, o.window8_x2);
    join(l.window8_xors_offset, l.window8_xors_x2, o.window8_xors_offset, o.window8_xors_x2);
}

namespace {

// Bits o to o + 7 of a value, bit 0 its least significant.
uint32_t window_at(const hash_value& v, int o)
{
    if (o >= 64) return static_cast<uint32_t>(v.high >> (o - 64)) & 0xFF;
    uint64_t bits = v.low >> o;
    // At offset 60 the low word gives four bits and the high word the other four; up to 56 the low
    // word suffices, and at 0 this shift by 64 would be undefined.
    if (o > 56) bits |= v.high << (64 - o);
    return static_cast<uint32_t>(bits) & 0xFF;
}

}  // namespace

byte_windows::byte_windows(int width, size_t part, size_t parts)
{
    // Part 3 of 8 at width 64 takes offsets 3, 11, 19 and so on to 51; a part numbered above width
    // - 8 gets none.
    for (int o = static_cast<int>(part); o <= width - 8; o += static_cast<int>(parts)) offsets_.push_back(o);
    for (auto& b : bins_) b.assign(offsets_.size() * 256, 0);
}

template <class Value>
void byte_windows::count(uint64_t first, size_t n, Value value)
{
    if (offsets_.empty() || n == 0) return;
    // Starts at the first tour whose number, counted from 1, is a multiple of WINDOW_EVERY, so the
    // sample does not depend on how the stream is cut into calls. Were it 8, with 10 tours before,
    // i would start at 5, tour 16.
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
    // Kept even when no tour here was sampled: the next call's first tour may need it for its XOR.
    last_ = value(n - 1);
}

void byte_windows::worst_into(look& l) const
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
            // The bins of an offset sum to n, so 256 times the squares is at least n * n and the
            // unsigned difference cannot wrap. With 512 samples, two in each bin give 0.
            const double x2 = static_cast<double>(256 * squares - n * n) / static_cast<double>(samples_);
            if (at < 0 || x2 > worst || (x2 == worst && offsets_[k] < at)) {
                at = offsets_[k];
                worst = x2;
            }
        }
    }
}

count_part::count_part(int bits, uint64_t every, uint8_t* memory, uint8_t* repeated, int index, int parts, int tables,
                       int width, size_t byte_part, size_t byte_parts)
    : counts(bits, memory, index, parts, tables, repeated), every(every), windows(width, byte_part, byte_parts)
{
}

void count_part::count(const uint32_t* values, const hash_value* full, size_t size)
{
    size_t i = 0;
    while (i < size) {
        // Runs from 1 to every, which must not be zero. With every 1000 and 2500 counted, 1200
        // values go as 500, a look, then 700.
        const uint64_t to_report = every - counts.keys() % every;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to_report, size - i));
        // Comes before counts.count, since keys() must still be the number of tours before this
        // piece.
        if (full) windows.count(counts.keys(), n, [&](size_t t) { return full[i + t]; });
        else windows.count(counts.keys(), n, [&](size_t t) { return hash_value{values[i + t], 0}; });
        counts.count(values + i, n);
        i += n;
        if (counts.keys() % every == 0) take_look();
    }
}

void count_part::take_look()
{
    // Reads the counts without the lock, so it must not run while another thread counts this part.
    look l = counts.snapshot();
    windows.worst_into(l);
    std::lock_guard lock(mutex);
    looks.push_back(std::move(l));
}

size_t count_part::looks_taken()
{
    std::lock_guard lock(mutex);
    return looks.size();
}

count_window::count_window(int bits, uint64_t every, uint8_t* memory, uint8_t* repeated, int parts, int tables,
                           int width, int side, size_t source)
    : source(source)
{
    // The offsets are shared among the parts of all the hash's windows: with two windows of 4
    // parts, part 2 of side 1 is number 6 of 8.
    const size_t byte_parts = window_tables(width).size() * static_cast<size_t>(parts);
    for (int p = 0; p < parts; ++p)
        this->parts.push_back(std::make_unique<count_part>(bits, every, memory, repeated, p, parts, tables, width,
                                                           static_cast<size_t>(side * parts + p), byte_parts));
}

size_t count_window::looks_taken() const
{
    size_t n = SIZE_MAX;
    for (const auto& p : parts) n = std::min(n, p->looks_taken());
    return n;
}

look count_window::look_at(size_t i) const
{
    std::vector<look> of;
    for (const auto& p : parts) {
        std::lock_guard lock(p->mutex);
        // Needs i below looks_taken(); copied under the lock because a push_back may move the
        // vector.
        of.push_back(p->looks[i]);
    }
    look l = merged(of);
    for (const look& o : of) join_windows(l, o);
    return l;
}
