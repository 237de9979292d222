#include "stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <numbers>
#include <numeric>
#include <unordered_map>
#include <utility>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/log1p.hpp>

#include "laws.h"

// Every figure is judged against the law it has under an ideal hash, one that
// gives each distinct key an independent uniform W-bit value. The keys of a
// run are distinct tours, so under that hash:
// - the slots picked by B bits of the value hold a multinomial count of the
//   keys: each slot's count is binomial (n, 1/m) with m = 2^B, and the
//   occupied slots and the deepest one have the exact laws of laws.h;
// - 32 bits of the value are n throws into 2^32 cells, and collisions are
//   the keys that land on a cell already taken: n less the cells hit; the
//   whole W-bit value the same in 2^W cells;
// - the XORs of consecutive values are n - 1 independent uniform values too
//   (given the first value, the map from values to XORs is one to one), so
//   their repeats obey the same law as the collisions.
//
// The p-values are two-sided where a deviation either way is suspicious: a
// linear hash on keys this close together can spread them more evenly than
// chance (a deepest slot too shallow, too few free slots, too few
// collisions), which no random hash does. Where even the most even value
// possible is not rare (below about 3 collisions expected, say), that side
// can never be seen, and doubling the other tail would only halve the power:
// those figures are judged by the upper tail alone (one_sided), a choice
// fixed by n and m before any count is seen. The histogram test is
// one-sided: it measures any misfit of the whole histogram, too even a
// table included.
//
// Each p-value is computed as its logarithm, so that -log2 p is exact however
// small p is; p itself is the plain double, 0 where it underflows.

namespace {

namespace bm = boost::math;

// Double precision throughout: the laws' own long double work would double
// the cost of a look for digits no figure needs.
using precision = bm::policies::policy<bm::policies::promote_double<false>>;
using binomial = bm::binomial_distribution<double, precision>;

constexpr double two_32 = 4294967296.0;
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
// A value no throw of the keys can give: p = 0, and the largest finite surprise.
constexpr double impossible = std::numeric_limits<double>::max();
// Where the most even value possible has at least this chance, the lower
// tail can never reach a useful level.
constexpr double even_side_reach = 0.05;

void set_log_p(judged& j, double log_p)
{
    if (std::isnan(log_p)) {
        j.p = j.surprise = log_p;
        return;
    }
    if (log_p == minus_infinity) {
        j.p = 0;
        j.surprise = impossible;
        return;
    }
    log_p = std::min(0.0, log_p);
    j.p = std::exp(log_p);
    j.surprise = std::max(0.0, -log_p / std::numbers::ln2);
}

// Twice the smaller tail: each tail includes the value observed, so the sum of
// the two tails is at least one and the result is a valid p-value.
double two_sided(double log_lower, double log_upper)
{
    return std::min(0.0, std::numbers::ln2 + std::min(log_lower, log_upper));
}

judged named(double measured, double expected)
{
    judged j;
    j.measured = measured;
    j.expected = expected;
    return j;
}

// The one list of the figures, in figure_id order (checked below).
constexpr std::array<figure_info, static_cast<size_t>(figure_id::count)> figure_list()
{
    using enum figure_id;
    using enum figure_law;
    using enum figure_scope;
    constexpr figure_sides one = figure_sides::one, two = figure_sides::two;
    return {{
        {max_low, "max_low", deepest_slot, two, every, "deepest slot (low bits)", false},
        {free_low, "free_low", occupancy, two, every, "free slots (low bits)", false},
        {max_high, "max_high", deepest_slot, two, every, "deepest slot (high bits)", false},
        {free_high, "free_high", occupancy, two, every, "free slots (high bits)", false},
        {collisions, "collisions", occupancy, two, every, "value repeats", false},
        {neighbours, "neighbours", occupancy, two, every, "XOR repeats", true},
        {collisions_high32, "collisions_high32", occupancy, two, wide, "value repeats (high 32 bits)", false},
        {neighbours_high32, "neighbours_high32", occupancy, two, wide, "XOR repeats (high 32 bits)", true},
        {collisions_full, "collisions_full", occupancy, two, second_reading, "whole-value repeats", false},
        {neighbours_full, "neighbours_full", occupancy, two, second_reading, "whole-XOR repeats", true},
        {spectrum_top_wide, "spectrum_top_wide", worst_width, two, second_reading, "repeats of the top {w} bits",
         false},
        {spectrum_bottom_wide, "spectrum_bottom_wide", worst_width, two, second_reading,
         "repeats of the bottom {w} bits", false},
        {spectrum_xors_top_wide, "spectrum_xors_top_wide", worst_width, two, second_reading,
         "XOR repeats of the top {w} bits", true},
        {spectrum_xors_bottom_wide, "spectrum_xors_bottom_wide", worst_width, two, second_reading,
         "XOR repeats of the bottom {w} bits", true},
        {spectrum_top, "spectrum_top", worst_width, two, every, "repeats of the top {w} bits", false},
        {spectrum_bottom, "spectrum_bottom", worst_width, two, every, "repeats of the bottom {w} bits", false},
        {spectrum_xors_top, "spectrum_xors_top", worst_width, two, every, "XOR repeats of the top {w} bits", true},
        {spectrum_xors_bottom, "spectrum_xors_bottom", worst_width, two, every, "XOR repeats of the bottom {w} bits",
         true},
        {chi2_low, "chi2_low", g_test, one, every, "G of the slot counts (low bits)", false},
        {chi2_high, "chi2_high", g_test, one, every, "G of the slot counts (high bits)", false},
        {window8, "window8", worst_window, one, every, "X² of the worst 8-bit window", false},
        {window8_xors, "window8_xors", worst_window, one, every, "X² of the worst 8-bit window of the XORs", true},
    }};
}
constexpr auto figures = figure_list();

static_assert([] {
    for (size_t i = 0; i < std::size(figures); ++i)
        if (figures[i].id != static_cast<figure_id>(i)) return false;
    return true;
}());

const char* name_of(figure_id id) { return figures[static_cast<size_t>(id)].name; }

}  // namespace

std::span<const figure_info> figure_table() { return figures; }

const figure_info& figure_of(figure_id id) { return figures[static_cast<size_t>(id)]; }

const figure_info* find_figure(std::string_view name)
{
    for (const figure_info& f : figures)
        if (name == f.name) return &f;
    return nullptr;
}

figure_id spectrum_figure(int family, bool wide)
{
    const auto first = wide ? figure_id::spectrum_top_wide : figure_id::spectrum_top;
    return static_cast<figure_id>(static_cast<int>(first) + std::clamp(family, 0, FAMILIES - 1));
}

const char* law_name(figure_law law)
{
    static const char* const names[] = {"deepest_slot", "occupancy", "g_test", "worst_window", "worst_width"};
    return names[static_cast<size_t>(law)];
}

const char* sides_name(figure_sides sides) { return sides == figure_sides::one ? "one" : "two"; }

const char* scope_name(figure_scope scope)
{
    static const char* const names[] = {"every", "wide", "second_reading"};
    return names[static_cast<size_t>(scope)];
}

// The variance is exact:
//   Var = m(m-1)(1-2/m)^n + m(1-1/m)^n - m^2(1-1/m)^2n,
// rewritten as differences taken by expm1 so that nothing cancels at m = 2^32.

occupancy occupancy_law(double n, double m)
{
    occupancy law;
    if (n <= 0 || m <= 1) {
        law.free = n <= 0 ? m : 0;
        law.excess = n <= 0 ? 0 : n - 1;
        return law;
    }
    const double log_a = n * std::log1p(-1 / m);  // log (1-1/m)^n
    const double a = std::exp(log_a);
    law.free = m * a;
    // n + m (a - 1), as m (e^u - 1 - u) + n m (log(1 - 1/m) + 1/m) with
    // u = log a, so that nothing cancels however large m is (n^2/(2m) at
    // m = 2^128 is some 10^-21).
    double expm1mx = 0;
    if (std::fabs(log_a) < 0.5) {
        double term = log_a;
        for (int i = 2; i < 40 && std::fabs(term) > 1e-18 * std::fabs(expm1mx); ++i) {
            term *= log_a / i;
            expm1mx += term;
        }
    } else {
        expm1mx = std::expm1(log_a) - log_a;
    }
    law.excess = std::max(0.0, m * expm1mx + n * m * bm::log1pmx(-1 / m, precision()));
    // (1-2/m)/(1-1/m) = 1 - 1/(m-1) and (1-2/m)/(1-1/m)^2 = 1 - 1/(m-1)^2.
    const double one_minus_b_over_a = -std::expm1(n * std::log1p(-1 / (m - 1)));
    const double pair_term = std::expm1(n * std::log1p(-1 / ((m - 1) * (m - 1))));
    law.variance = std::max(0.0, m * a * one_minus_b_over_a + m * m * a * a * pair_term);
    return law;
}

namespace {

// The cells hit by n keys in m cells, `hit` of them measured: too few is too
// many collisions (or free slots), the upper tail; too many, too even.
judged occupancy_figure(judged j, double n, double m, double hit, bool one_sided)
{
    j.one_sided = one_sided;
    if (!(hit >= std::min(1.0, n) && hit <= std::min(n, m))) {
        set_log_p(j, minus_infinity);
        return j;
    }
    const double upper = laws::occupied_at_most(n, m, hit);
    set_log_p(j, one_sided ? upper : two_sided(laws::occupied_at_least(n, m, hit), upper));
    return j;
}

// Whether even every key on a cell of its own (or every cell hit) is not
// rare: the lower tail at its most extreme.
bool occupancy_one_sided(double n, double m)
{
    return n >= 1 && laws::occupied_at_least(n, m, std::min(n, m)) > std::log(even_side_reach);
}

// The deepest slot, ordered by its count c, then by the number k of slots
// holding it: the upper tail P(max > c) + P(max = c, at least k at c), the
// lower P(max < c) + P(max = c, at most k at c), both exact (laws.h). The
// count of slots at the deepest level tells most when that level is common,
// as in a table with few keys per slot.
judged max_figure(judged j, double n, double m, uint64_t deepest, uint64_t at_deepest, bool one_sided)
{
    const double c = static_cast<double>(deepest);
    // At least one slot holds the deepest count.
    const double k = std::max(1.0, static_cast<double>(at_deepest));
    j.one_sided = one_sided;
    // No slot above the number of keys or below their average, no more keys
    // in the deepest slots than there are, and the rest must fit below them.
    if (c > n || c < std::ceil(n / m) || c * k > n || k > m || n - c * k > (m - k) * (c - 1)) {
        set_log_p(j, minus_infinity);
        return j;
    }
    const double upper = laws::deepest_upper(n, m, c, k);
    set_log_p(j, one_sided ? upper : two_sided(laws::deepest_lower(n, m, c, k), upper));
    return j;
}

// Whether even the shallowest table possible is not rare: every slot at
// most ceil(n/m), as few as can be at it.
bool max_one_sided(double n, double m)
{
    if (n < 1) return true;
    const double c = std::ceil(n / m), k = n - m * (c - 1);
    // The lower tail is at most P(max <= c); where that is already too small
    // to reach, the long sum over the slots at c is not needed.
    if (laws::max_at_most(n, m, c) <= std::log(even_side_reach)) return false;
    return laws::deepest_lower(n, m, c, k) > std::log(even_side_reach);
}

// The G statistic (deviance) of the histogram of slot counts against the
// counts an ideal hash expects, m times the binomial (n, 1/m) law of a slot
// (the Poisson law, for m large). The cells are pooled until each expects at
// least `min_cell` slots, so that the chi-square law of G holds in its tails
// too, which Pearson's statistic does not do for small cells. Degrees of
// freedom: cells - 2, since both the slots (the histogram's sum) and the
// keys (its first moment) are fixed; pooling leaves the second constraint
// nearly whole, and the mean of G over simulated ideal tables is cells - 2.
// Applicable once the mean count is one key per slot: below that the
// histogram is zeros and ones, which the free-slot figure already judges.
judged histogram_figure(judged j, double n, double m, const std::vector<uint64_t>& histogram)
{
    constexpr double min_cell = 10;
    j.one_sided = true;
    if (n < m || m < 3 * min_cell || histogram.empty()) {
        j.applicable = false;
        return j;
    }
    const binomial slot(n, 1 / m);
    auto at_least = [&](double k) { return k <= 0 ? 1.0 : bm::cdf(bm::complement(slot, k - 1)); };

    // The lowest cell is [0, low], the smallest low with m F(low) >= min_cell;
    // the highest is [high, inf), the largest high with m P(X >= high) >= min_cell.
    double low = std::floor(bm::quantile(slot, min_cell / m));
    while (low > 0 && m * bm::cdf(slot, low - 1) >= min_cell) --low;
    while (m * bm::cdf(slot, low) < min_cell) ++low;
    double high = std::ceil(bm::quantile(bm::complement(slot, min_cell / m)));
    while (m * at_least(high + 1) >= min_cell) ++high;
    while (high > low && m * at_least(high) < min_cell) --high;

    // Cell i is [start[i], start[i+1]), the last one [start.back(), inf);
    // runs of counts between the two tails are joined until each expects
    // min_cell slots, what is left over joins the highest cell.
    std::vector<double> start{0, low + 1};
    std::vector<double> expect{m * bm::cdf(slot, low)};
    // The slot law's terms come by the ratio of consecutive ones, taken again
    // from the law every 256 steps, so that a wide window costs no more than
    // a multiplication a count.
    const double odds = (1 / m) / (1 - 1 / m);
    double e = 0, term = 0;
    for (double k = low + 1; k < high; ++k) {
        const auto step = static_cast<uint64_t>(k - low - 1);
        term = step % 256 == 0 ? m * bm::pdf(slot, k) : term * (n - k + 1) / k * odds;
        e += term;
        if (e >= min_cell) {
            expect.push_back(e);
            start.push_back(k + 1);
            e = 0;
        }
    }
    // The histogram's last count may hold "this count or more": the cells
    // beyond it cannot be told apart, so they join the cell that holds it.
    const double last = static_cast<double>(histogram.size() - 1);
    while (start.back() > last) {
        start.pop_back();
        expect.pop_back();
    }
    expect.push_back(m * at_least(start.back()));  // the highest cell

    double g = 0;
    for (size_t i = 0; i < start.size(); ++i) {
        const auto from = static_cast<size_t>(start[i]);
        const size_t to = i + 1 < start.size() ? static_cast<size_t>(start[i + 1]) : histogram.size();
        double o = 0;
        for (size_t c = from; c < to; ++c) o += static_cast<double>(histogram[c]);
        const double ex = expect[i];
        g += o > 0 ? 2 * (o * std::log(o / ex) - (o - ex)) : 2 * ex;
    }
    const double freedom = std::max(0.0, static_cast<double>(start.size()) - 2);
    j.measured = g;
    j.expected = freedom;
    set_log_p(j, freedom >= 1 ? laws::chi_squared_upper(freedom, g) : 0.0);
    return j;
}

// The worst of the W - 7 8-bit windows: under an ideal hash each window's
// 256 bins are a multinomial count of the samples, its X^2 nearly
// chi-square with 255 degrees of freedom once each bin expects 5. The
// worst offset is the one picked by looking at them all, so its tail is
// multiplied by their number (Bonferroni): adjacent windows share 7 bits
// and are far from independent, which leaves that bound conservative.
judged window_figure(judged j, uint64_t samples, int width, double x2)
{
    constexpr double freedom = 255;
    j.measured = x2;
    j.expected = freedom;
    j.one_sided = true;
    const int offsets = width - 7;
    if (samples < WINDOW_LEAST_SAMPLES || offsets < 1) {
        j.applicable = false;
        return j;
    }
    set_log_p(j, laws::chi_squared_upper(freedom, x2) + std::log(static_cast<double>(offsets)));
    return j;
}

// Runs one figure's computation; a figure whose law cannot be evaluated for
// these inputs is marked not applicable instead of ending the run.
template <class Compute>
judged guarded(figure_id id, Compute compute)
{
    try {
        judged j = compute();
        j.figure = name_of(id);
        if (std::isfinite(j.p) && std::isfinite(j.surprise) && std::isfinite(j.measured) && std::isfinite(j.expected))
            return j;
    } catch (const std::exception&) {
    }
    judged j;
    j.figure = name_of(id);
    j.applicable = false;
    return j;
}

// Whether the figure of that name has no keys to judge yet at n tours.
bool before_keys(const std::string& figure, double n)
{
    const figure_info* f = find_figure(figure);
    return n < 1 || (f && f->of_xors && n < 2);
}

// What a look's laws need that depends only on its keys, its table and its
// width, never on the hash: the same for every hash at one report, so kept
// for the looks to come (up to a thousand sizes, then forgotten at once).
struct look_laws {
    double expected_max = 0;
    bool max_one_sided = false, slots_one_sided = false;
    bool values_one_sided = false, xors_one_sided = false;  // 2^32 cells
    bool full_one_sided = false, full_xors_one_sided = false;
};

struct size_key {
    double n, m, cells;
    bool operator==(const size_key&) const = default;
};

struct size_hash {
    size_t operator()(const size_key& k) const
    {
        const std::hash<double> h;
        return h(k.n) ^ (h(k.m) * 31) ^ (h(k.cells) * 1009);
    }
};

const look_laws& laws_of(double n, double m, double cells)
{
    thread_local std::unordered_map<size_key, look_laws, size_hash> kept;
    const size_key key{n, m, cells};
    if (const auto it = kept.find(key); it != kept.end()) return it->second;
    if (kept.size() >= 1000) kept.clear();
    look_laws l;
    const double xors = std::max(0.0, n - 1);
    l.expected_max = laws::expected_max(n, m);
    l.max_one_sided = max_one_sided(n, m);
    l.slots_one_sided = occupancy_one_sided(n, m);
    l.values_one_sided = occupancy_one_sided(n, two_32);
    l.xors_one_sided = occupancy_one_sided(xors, two_32);
    if (cells > 0) {
        l.full_one_sided = occupancy_one_sided(n, cells);
        l.full_xors_one_sided = occupancy_one_sided(xors, cells);
    }
    return kept.emplace(key, l).first->second;
}

// A value already seen is a key landing on a taken cell: the cells hit
// are the keys less the collisions.
judged repeat_figure(figure_id id, double keys, double of, uint64_t count, bool one_sided)
{
    return guarded(id, [&] {
        const double c = static_cast<double>(count);
        return occupancy_figure(named(c, occupancy_law(keys, of).excess), keys, of, keys - c, one_sided);
    });
}

}  // namespace

const char* family_name(int family)
{
    static const char* const names[FAMILIES] = {"top", "bottom", "xors_top", "xors_bottom"};
    return family >= 0 && family < FAMILIES ? names[family] : "";
}

std::vector<int> wide_widths(int width)
{
    std::vector<int> w;
    for (int i = 33; i <= std::min(width, 64); ++i) w.push_back(i);
    if (width > 64) w.push_back(width);
    return w;
}

// Each width's repeats are judged as the 32-bit ones are, n keys into 2^w
// cells; whether a width is judged on one side only is fixed by n and w.
std::vector<judged> judge_widths(const look& l, int family, bool wide)
{
    const std::vector<uint64_t>& repeats = wide ? l.wide_spectrum[family] : l.spectrum[family];
    std::vector<int> widths = wide ? wide_widths(l.width) : std::vector<int>{};
    if (!wide)
        for (int w = SPECTRUM_LEAST; w <= 32; ++w) widths.push_back(w);
    const bool xors = family == XORS_TOP || family == XORS_BOTTOM;
    const double n = static_cast<double>(l.tours);
    const double keys = xors ? std::max(0.0, n - 1) : n;
    const figure_id id = spectrum_figure(family, wide);
    std::vector<judged> out;
    for (size_t i = 0; i < widths.size() && i < repeats.size(); ++i) {
        const double cells = std::ldexp(1.0, widths[i]);
        judged j = guarded(id, [&] {
            thread_local std::unordered_map<size_key, bool, size_hash> sides;
            const size_key key{keys, cells, 0};
            auto it = sides.find(key);
            if (it == sides.end()) {
                if (sides.size() >= 100000) sides.clear();
                it = sides.emplace(key, occupancy_one_sided(keys, cells)).first;
            }
            return repeat_figure(id, keys, cells, repeats[i], it->second);
        });
        j.width = widths[i];
        if (keys < 1) j.applicable = false;
        out.push_back(std::move(j));
    }
    return out;
}

namespace {

// A family over all its widths: the worst width, its p-value multiplied by
// the widths judged (Bonferroni: the widths are nested and correlated, which
// leaves it conservative).
judged family_figure(const look& l, int family, bool wide)
{
    const std::vector<judged> each = judge_widths(l, family, wide);
    judged worst;
    worst.figure = name_of(spectrum_figure(family, wide));
    worst.applicable = false;
    double judged_widths = 0;
    for (const judged& j : each) {
        if (!j.applicable) continue;
        ++judged_widths;
        if (!worst.applicable || j.surprise > worst.surprise) worst = j;
    }
    if (!worst.applicable) return worst;
    worst.surprise = std::max(0.0, worst.surprise - std::log2(judged_widths));
    worst.p = std::exp2(-worst.surprise);
    return worst;
}

}  // namespace

std::vector<judged> judge_full(const look& l)
{
    using enum figure_id;
    const double n = static_cast<double>(l.tours);
    const double m = std::ldexp(1.0, std::clamp(l.bits, 1, 32));
    const double cells = std::ldexp(1.0, std::min(l.width, 1000));  // 2^W
    const double xors = std::max(0.0, n - 1);
    const look_laws& law = laws_of(n, m, cells);
    std::vector<judged> out = {repeat_figure(collisions_full, n, cells, l.collisions_full, law.full_one_sided),
                               repeat_figure(neighbours_full, xors, cells, l.neighbours_full, law.full_xors_one_sided)};
    for (int f = 0; f < FAMILIES; ++f)
        if (!l.wide_spectrum[f].empty()) out.push_back(family_figure(l, f, true));
    for (judged& j : out)
        if (before_keys(j.figure, n)) j.applicable = false;
    return out;
}

std::vector<judged> judge(const look& l)
{
    using enum figure_id;
    const double n = static_cast<double>(l.tours);
    const int bits = std::clamp(l.bits, 1, 32);
    const double m = std::ldexp(1.0, bits);
    const bool wide = l.width >= 64;
    const double cells = wide ? std::ldexp(1.0, std::min(l.width, 1000)) : 0;  // 2^W
    const double xors = std::max(0.0, n - 1);
    std::vector<judged> out;
    out.reserve(16);

    // A look whose laws fail to evaluate judges nothing, as each figure would not.
    const look_laws* shared = nullptr;
    try {
        shared = &laws_of(n, m, cells);
    } catch (const std::exception&) {
    }
    static const look_laws none;
    const look_laws& law = shared ? *shared : none;
    const occupancy slots = occupancy_law(n, m);

    // The slot tables of the low and of the high bits, judged alike.
    const auto slot_table = [&](figure_id max_id, figure_id free_id, uint64_t max, uint64_t at_max, uint64_t free) {
        out.push_back(guarded(max_id, [&] {
            return max_figure(named(static_cast<double>(max), law.expected_max), n, m, max, at_max, law.max_one_sided);
        }));
        out.push_back(guarded(free_id, [&] {
            const double f = static_cast<double>(free);
            return occupancy_figure(named(f, slots.free), n, m, m - f, law.slots_one_sided);
        }));
    };
    slot_table(max_low, free_low, l.max_low, l.at_max_low, l.free_low);
    slot_table(max_high, free_high, l.max_high, l.at_max_high, l.free_high);
    out.push_back(repeat_figure(collisions, n, two_32, l.collisions, law.values_one_sided));
    out.push_back(repeat_figure(neighbours, xors, two_32, l.neighbour_collisions, law.xors_one_sided));
    if (wide) {
        out.push_back(repeat_figure(collisions_high32, n, two_32, l.collisions_high32, law.values_one_sided));
        out.push_back(repeat_figure(neighbours_high32, xors, two_32, l.neighbours_high32, law.xors_one_sided));
        if (l.full_known)
            for (judged& j : judge_full(l)) out.push_back(std::move(j));
    }
    for (int f = 0; f < FAMILIES; ++f)
        if (!l.spectrum[f].empty()) out.push_back(family_figure(l, f, false));
    out.push_back(guarded(chi2_low, [&] { return histogram_figure(named(0, 0), n, m, l.histogram_low); }));
    out.push_back(guarded(chi2_high, [&] { return histogram_figure(named(0, 0), n, m, l.histogram_high); }));
    out.push_back(
        guarded(window8, [&] { return window_figure(named(0, 0), l.window_samples, l.width, l.window8_x2); }));
    out.push_back(guarded(window8_xors,
                          [&] { return window_figure(named(0, 0), l.window_samples, l.width, l.window8_xors_x2); }));

    // With no key (or, for the XORs, one) there is nothing to judge.
    for (judged& j : out)
        if (!shared || before_keys(j.figure, n)) j.applicable = false;
    return out;
}

// The verdict, and its guarantee.
//
// A run looks at each hash many times, and each look has several figures:
// taking the smallest p-value of them all would flag an ideal hash far more
// often than the level. The figures are cumulative: a look at n tours holds
// every key of the looks before it, and its figures are nearly those of any
// look between n/2 and n. So most of the level goes to the checkpoint looks:
// the last look, then going back, the latest look at no more than half the
// tours of the checkpoint after it, and so on. With K checkpoints and J_k
// figures applicable at checkpoint k, a p-value there is multiplied by
// K * J_k / 0.9: nine tenths of the level split evenly over the checkpoints,
// then over their figures. The other tenth is split evenly over the N
// figures applicable at all the other looks, each multiplied by N / 0.1, so
// that a strong passing sign between checkpoints is not lost either (without
// such looks, the checkpoints have it all). This is a weighted Bonferroni
// correction: an ideal hash is flagged with probability at most the sum of
// the shares, the level, whatever the dependence between the figures and
// between the looks, as far as each figure's own p-value is valid. Which
// figures apply depends only on the tours and the table size, never on the
// hash, so the shares are fixed before any figure is seen.
//
// The correction is taken in logs: a figure's corrected surprise is its
// surprise less log2 of its factor (at least 0), and the hash is flagged
// where that reaches -log2 level, that is where the corrected p-value is at
// most the level. The figure named is the one with the largest corrected
// surprise and, among equals (as when every corrected p-value is 1), the
// largest surprise of its own: the one that stood out.
verdict decide(const std::vector<std::vector<judged>>& looks, const std::vector<uint64_t>& tours, double level)
{
    constexpr double checkpoint_share = 0.9;
    verdict v;
    const size_t count = std::min(looks.size(), tours.size());
    std::vector<size_t> order;  // the looks with keys, by their tours
    for (size_t i = 0; i < count; ++i)
        if (tours[i] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tours[a] < tours[b]; });
    auto applicable = [&](size_t at) {
        return static_cast<double>(
            std::count_if(looks[at].begin(), looks[at].end(), [](const judged& j) { return j.applicable; }));
    };

    std::vector<bool> checkpoint(count, false);
    double checkpoints = 0, others = 0;  // K, and N: figures applicable between checkpoints
    uint64_t next = 0;                   // tours of the latest checkpoint found
    for (size_t i = order.size(); i-- > 0;) {
        const size_t at = order[i];
        const double figures = applicable(at);
        if (figures == 0) continue;
        if (checkpoints == 0 || 2 * tours[at] <= next) {
            checkpoint[at] = true;
            ++checkpoints;
            next = tours[at];
        } else {
            others += figures;
        }
    }
    if (checkpoints == 0) return v;
    const double share = others > 0 ? checkpoint_share : 1.0;
    const double needed = -std::log2(level);

    // The figure of the largest corrected surprise decides; where it does not
    // flag the hash, the one of the largest surprise of its own is named.
    struct named {
        const judged* j = nullptr;
        double corrected = 0;
        uint64_t tours = 0;
    } deciding, extreme;
    for (size_t at : order) {  // earliest first, so that ties go to the earliest look
        const double factor = checkpoint[at] ? checkpoints * applicable(at) / share : others / (1 - share);
        const double cost = std::log2(factor);
        for (const judged& j : looks[at]) {
            if (!j.applicable) continue;
            const double corrected = std::max(0.0, j.surprise - cost);
            if (corrected >= needed && v.first_flag_tours == 0) v.first_flag_tours = tours[at];
            if (!deciding.j || corrected > deciding.corrected ||
                (corrected == deciding.corrected && j.surprise > deciding.j->surprise))
                deciding = {&j, corrected, tours[at]};
            if (!extreme.j || j.surprise > extreme.j->surprise) extreme = {&j, corrected, tours[at]};
        }
    }
    if (!deciding.j) return v;
    v.distinguishable = deciding.corrected >= needed;
    const named& n = v.distinguishable ? deciding : extreme;
    v.figure = n.j->figure;
    v.surprise = n.corrected;
    v.p = std::exp2(-v.surprise);
    v.at_tours = n.tours;
    v.raw_surprise = n.j->surprise;
    v.raw_p = n.j->p;
    v.measured = n.j->measured;
    v.expected = n.j->expected;
    v.width = n.j->width;
    return v;
}

std::string effect_text(const std::string& figure, double measured, double expected, int width)
{
    std::string noun = figure;
    if (const figure_info* f = find_figure(figure)) {
        noun = f->counts;
        if (const size_t at = noun.find("{w}"); at != std::string::npos) noun.replace(at, 3, std::to_string(width));
    }
    char buf[64];
    if (expected == 0) {
        std::snprintf(buf, sizeof buf, "%.6g", measured);
        return std::string(buf) + " " + noun + " where none are expected";
    }
    const double percent = (measured - expected) / expected * 100;
    // Three digits, but never in powers of ten.
    std::snprintf(buf, sizeof buf, std::fabs(percent) < 1000 ? "%+.3g%%" : "%+.0f%%", percent);
    return std::string(buf) + " " + noun;
}
