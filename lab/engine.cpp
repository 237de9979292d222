#include "engine.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "scheduler.h"

size_t windows_needed(const run_setup& setup)
{
    size_t n = 0;
    for (const hash_entry& e : setup.hashes) n += static_cast<size_t>(windows_of(e.width));
    return n;
}

size_t memory_needed(const run_setup& setup)
{
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        for (const int tables : window_tables(e.width)) bytes += hash_counts::bytes_needed(setup.bits, tables);
    return bytes;
}

size_t repeated_needed(const run_setup& setup)
{
    size_t bytes = 0;
    for (const hash_entry& e : setup.hashes)
        if (e.width != 32) bytes += 2 * hash_counts::REPEATED_BYTES;
    return bytes;
}

lab_engine::lab_engine(const run_setup& setup, uint8_t* memory, uint8_t* repeated) : setup_(setup), memory_(memory)
{
    const int parts = std::max(1, setup.parts);
    timings_.resize(setup.hashes.size());
    size_t source = 0, at = 0;
    for (const hash_entry& e : setup.hashes) {
        first_window_.push_back(windows_.size());
        const std::vector<int> tables = window_tables(e.width);
        const bool wide = windows_of(e.width) == 2;
        if (wide) wide_.hashes.push_back(first_window_.size() - 1);
        for (size_t side = 0; side < tables.size(); ++side) {
            wide_.of_window.push_back(wide ? static_cast<int>(wide_.hashes.size()) - 1 : -1);
            uint8_t* kept =
                wide ? repeated + (2 * (wide_.hashes.size() - 1) + side) * hash_counts::REPEATED_BYTES : nullptr;
            windows_.push_back(std::make_unique<count_window>(setup.bits, setup.every, memory + at, kept, parts,
                                                              tables[side], e.width, static_cast<int>(side),
                                                              source + (wide ? side : 0)));
            at += hash_counts::bytes_needed(setup.bits, tables[side]);
        }
        source += static_cast<size_t>(windows_of(e.width));
    }
    repeated_ = repeated;
    if (setup.peers)
        for (size_t w = 0; w < windows_.size(); ++w)
            for (size_t p = 0; p < windows_[w]->parts.size(); ++p)
                windows_[w]->parts[p]->here = setup.peers->counts_here(w, p);
}

lab_engine::~lab_engine() = default;

look lab_engine::look_of(size_t hash, size_t i) const
{
    const size_t first = first_window_[hash];
    look l = windows_[first]->look_at(i);
    l.width = setup_.hashes[hash].width;
    const look other = windows_[first + 1]->look_at(i);
    join_windows(l, other);
    // The spectrum from the windows' prefixes: of a 32-bit value, the first
    // window's are of its top bits and the second's of its bottom bits; of a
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
    if (setup_.peers && !setup_.peers->writes()) return;
    size_t ready = SIZE_MAX;
    for (auto& r : windows_) ready = std::min(ready, r->looks_taken());
    for (; reported_ < ready; ++reported_) {
        report_looks looks;
        for (size_t h = 0; h < first_window_.size(); ++h) looks.push_back(look_of(h, reported_));
        on_report(looks);
    }
}

void lab_engine::timed(const double* ns, uint64_t tours)
{
    if (tours == 0) return;
    std::lock_guard lock(timing_mutex_);
    for (size_t h = 0; h < timings_.size(); ++h) {
        timings_[h].keys += tours;
        timings_[h].block_ns_per_key.push_back(static_cast<float>(ns[h] / static_cast<double>(tours)));
    }
}

run_result lab_engine::run(tour_stream& stream, const stop_request& stop,
                           const std::function<void(const report_looks&)>& on_report,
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
    run_peers* const peers = setup_.peers;
    const auto between_here = [&](uint64_t handed) {
        if (peers) peers->trade_looks(windows_, false, stop);
        between(handed);
    };
    run_result result;
    uint64_t counted = 0;
    try {
        const auto timed = [&](const double* ns, uint64_t tours) { this->timed(ns, tours); };
        counted = schedule_counts(setup_, windows_, wide_, memory_, stream, stop, timed,
                                  peers ? std::function<void(uint64_t)>(between_here) : between);
    } catch (...) {
        // The hashes may have counted different numbers of blocks: the run
        // ends at the last report every hash reached.
        result.failure = std::current_exception();
        report_ready(on_report);
        result.tours = reported_ == 0 ? 0 : windows_.front()->look_at(reported_ - 1).tours;
        result.interrupted = true;
        return result;
    }

    // The last report, at the last tour counted, unless a boundary fell there.
    // Spread over processes, a stop leaves each at a tour of its own: the
    // run ends at the last report every part reached.
    result.interrupted = stop.asked();
    const bool cut = peers && result.interrupted;
    result.tours = cut ? 0 : counted;
    if (!cut)
        for (auto& r : windows_)
            for (auto& p : r->parts)
                if (p->here && (p->looks.empty() || p->looks.back().tours != result.tours)) p->take_look();
    if (peers) peers->trade_looks(windows_, true, stop);
    report_ready(on_report);
    if (cut && reported_ > 0) result.tours = windows_.front()->look_at(reported_ - 1).tours;
    return result;
}

std::vector<wide_reading> lab_engine::wide_readings() const
{
    std::vector<wide_reading> out;
    for (size_t w = 0; w < wide_.hashes.size(); ++w) {
        wide_reading r;
        r.entry = setup_.hashes[wide_.hashes[w]];
        // The low window's sets are of the bottom bits, the high window's of the top.
        const auto set = [&](size_t side, size_t which) {
            return reinterpret_cast<const uint64_t*>(repeated_ + (2 * (2 * w + side) + which) * seen_set::BYTES);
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
    for (const size_t first : first_window_) {
        const auto& r = windows_[first];
        // The lowest slot of the first part holding the highest count.
        uint32_t j = 0;
        uint64_t most = 0;
        bool found = false;
        for (const auto& p : r->parts) {
            const uint32_t at = p->here ? p->counts.deepest_low() : p->deepest_there.first;
            const uint64_t c = p->here ? p->counts.low_count(at) : p->deepest_there.second;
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
