#include "stats.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/complement.hpp>
#include <boost/math/distributions/poisson.hpp>

// Every figure is judged against the law it has under an ideal hash, one that
// gives each distinct key an independent uniform 32-bit value. The keys of a
// run are distinct tours, so under that hash:
// - the slots picked by B bits of the value hold a multinomial count of the
//   keys: each slot's count is binomial (n, 1/m) with m = 2^B;
// - the full 32-bit values are n throws into 2^32 slots, and collisions are
//   the keys that land on a slot already taken;
// - the XORs of consecutive values are n - 1 independent uniform values too
//   (given the first value, the map from values to XORs is one to one), so
//   their repeats obey the same law as the collisions.
//
// The p-values are two-sided where a deviation either way is suspicious: a
// linear hash on keys this close together can spread them more evenly than
// chance (a deepest slot too shallow, too few free slots, too few
// collisions), which no random hash does. The histogram test is one-sided: it
// measures any misfit of the whole histogram, too even a table included.
//
// No p-value is smaller than the smallest normal double, so that -log2 p is
// always finite.

namespace {

namespace bm = boost::math;

// Double precision throughout: the laws' own long double work would double
// the cost of a look for digits no figure needs.
using precision = bm::policies::policy<bm::policies::promote_double<false>>;
using binomial = bm::binomial_distribution<double, precision>;
using poisson = bm::poisson_distribution<double, precision>;
using chi_squared = bm::chi_squared_distribution<double, precision>;

constexpr double p_floor = std::numeric_limits<double>::min();
constexpr double two_32 = 4294967296.0;

double clamp_p(double p) { return std::clamp(p, p_floor, 1.0); }

// Twice the smaller tail: each tail includes the value observed, so the sum of
// the two tails is at least one and the result is a valid p-value.
double two_sided(double lower, double upper) { return clamp_p(2 * std::min(lower, upper)); }

// P(X >= k) of a discrete law.
template <class Law>
double at_least(const Law& law, double k)
{
    return k <= 0 ? 1.0 : bm::cdf(bm::complement(law, k - 1));
}

}  // namespace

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
    law.excess = std::max(0.0, n + m * std::expm1(log_a));
    // (1-2/m)/(1-1/m) = 1 - 1/(m-1) and (1-2/m)/(1-1/m)^2 = 1 - 1/(m-1)^2.
    const double one_minus_b_over_a = -std::expm1(n * std::log1p(-1 / (m - 1)));
    const double pair_term = std::expm1(n * std::log1p(-1 / ((m - 1) * (m - 1))));
    law.variance = std::max(0.0, m * a * one_minus_b_over_a + m * m * a * a * pair_term);
    return law;
}

namespace {

// Two-sided p-value of a count x of a law with the given mean and variance:
// the binomial with those two moments (the occupancy counts have less variance
// than their mean), which is close to the normal when the count is large and
// to the Poisson when it is rare; the Poisson when the variance is not smaller.
double count_p(double x, double mean, double variance)
{
    if (x < 0) return p_floor;
    if (mean <= 0 || variance <= 0) return x == std::round(mean) ? 1.0 : p_floor;
    const double success = 1 - variance / mean;
    if (success <= 1e-9) {
        const poisson law(mean);
        return two_sided(bm::cdf(law, x), at_least(law, x));
    }
    const double trials = mean / success;
    if (x > trials) return p_floor;
    const binomial law(trials, success);
    return two_sided(bm::cdf(law, x), at_least(law, x));
}

// Free slots (or distinct values) of n keys in m slots, judged by whichever of
// the free slots and the excess keys is the rarer: that side is near Poisson
// when it is small, and both are near normal otherwise.
judged occupancy_figure(const char* name, double n, double m, double free, double measured, double expected)
{
    judged j;
    j.figure = name;
    j.measured = measured;
    j.expected = expected;
    const occupancy law = occupancy_law(n, m);
    if (law.free <= law.excess) j.p = count_p(free, law.free, law.variance);
    else j.p = count_p(n - m + free, law.excess, law.variance);
    return j;
}

// The law of the deepest slot, with the slots independent binomial (n, 1/m),
// which they nearly are for the table sizes here. The figure orders looks by
// the deepest count c, then by the number k of slots holding it:
//   P(max > c) = 1 - F(c)^m,
//   P(max = c, at least k slots at c) = F(c)^m P(Bin(m, f(c)/F(c)) >= k),
// since given that no slot exceeds c, each is at c with chance f(c)/F(c).
// The count of slots at the deepest level tells most when that level is
// common, as in a table with few keys per slot.
judged max_figure(const char* name, double n, double m, uint64_t deepest, uint64_t at_deepest)
{
    judged j;
    j.figure = name;
    j.measured = static_cast<double>(deepest);
    const double c = static_cast<double>(deepest);
    if (n <= 0) {
        j.applicable = false;
        j.p = deepest == 0 ? 1.0 : p_floor;
        return j;
    }
    const binomial slot(n, 1 / m);

    // E[max] = sum over c >= 0 of P(max > c), summed where the terms are
    // neither 1 nor 0 to double precision, by steps of a slot count's
    // standard deviation / 64 where that window is wide.
    {
        constexpr double negligible = 1e-18;
        double low = bm::quantile(bm::complement(slot, -std::expm1(std::log(negligible) / m)));
        low = std::max(0.0, std::floor(low) - 1);
        const double step = std::max(1.0, std::floor(std::sqrt(n / m) / 64));
        double sum = low;
        for (double k = low; k < n; k += step) {
            const double above = bm::cdf(bm::complement(slot, k));  // P(X > k)
            if (above * m < negligible) break;
            sum += step * -std::expm1(m * std::log1p(-above));
        }
        j.expected = sum;
    }

    // No slot above the number of keys, none empty of them all, and no more
    // keys in the deepest slots than there are.
    if (c > n || c == 0 || c * static_cast<double>(at_deepest) > n || static_cast<double>(at_deepest) > m) {
        j.p = p_floor;
        return j;
    }
    const double below_or_at = bm::cdf(slot, c);                          // F(c)
    const double above = c < n ? bm::cdf(bm::complement(slot, c)) : 0.0;  // 1 - F(c)
    if (below_or_at <= 0) {
        j.p = p_floor;  // so deep a slot that none can be this shallow
        return j;
    }
    const double log_none_above = m * std::log1p(-above);
    const double none_above = std::exp(log_none_above);
    const double share = std::min(1.0, bm::pdf(slot, c) / below_or_at);
    const double k = std::clamp(static_cast<double>(at_deepest), 1.0, m);
    const binomial level(m, share);
    const double upper = -std::expm1(log_none_above) + none_above * at_least(level, k);
    const double lower = none_above * bm::cdf(level, k);
    j.p = two_sided(lower, upper);
    return j;
}

// The G statistic (deviance) of the histogram of slot counts against the
// counts an ideal hash expects, m times the binomial (n, 1/m) law of a slot
// (the Poisson law, for m large). The cells are pooled until each expects at
// least `min_cell` slots, so that the chi-square law of G holds in its tails
// too, which Pearson's statistic does not do for small cells. Degrees of
// freedom: cells - 1; the fixed total of keys takes about one more, so the
// p-value is slightly conservative. Applicable once the mean count is one key
// per slot: below that the histogram is zeros and ones, which the free-slot
// figure already judges.
judged histogram_figure(const char* name, double n, double m, const std::vector<uint64_t>& histogram)
{
    constexpr double min_cell = 10;
    judged j;
    j.figure = name;
    if (n < m || m < 3 * min_cell || histogram.empty()) {
        j.applicable = false;
        return j;
    }
    const binomial slot(n, 1 / m);

    // The lowest cell is [0, low], the smallest low with m F(low) >= min_cell;
    // the highest is [high, inf), the largest high with m P(X >= high) >= min_cell.
    double low = std::floor(bm::quantile(slot, min_cell / m));
    while (low > 0 && m * bm::cdf(slot, low - 1) >= min_cell) --low;
    while (m * bm::cdf(slot, low) < min_cell) ++low;
    double high = std::ceil(bm::quantile(bm::complement(slot, min_cell / m)));
    while (m * at_least(slot, high + 1) >= min_cell) ++high;
    while (high > low && m * at_least(slot, high) < min_cell) --high;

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
    // The histogram's last entry may hold "this count or more": the cells
    // beyond it cannot be told apart, so they join the cell that holds it.
    const double last = static_cast<double>(histogram.size() - 1);
    while (start.back() > last) {
        start.pop_back();
        expect.pop_back();
    }
    expect.push_back(m * at_least(slot, start.back()));  // the highest cell

    double g = 0;
    for (size_t i = 0; i < start.size(); ++i) {
        const auto from = static_cast<size_t>(start[i]);
        const size_t to = i + 1 < start.size() ? static_cast<size_t>(start[i + 1]) : histogram.size();
        double o = 0;
        for (size_t c = from; c < to; ++c) o += static_cast<double>(histogram[c]);
        const double ex = expect[i];
        g += o > 0 ? 2 * (o * std::log(o / ex) - (o - ex)) : 2 * ex;
    }
    const double freedom = static_cast<double>(start.size()) - 1;
    j.measured = g;
    j.expected = freedom;
    j.p = freedom >= 1 ? clamp_p(bm::cdf(bm::complement(chi_squared(freedom), g))) : 1.0;
    return j;
}

// Runs one figure's computation; a figure whose law cannot be evaluated for
// these inputs is marked not applicable instead of ending the run.
template <class Compute>
judged guarded(const char* name, Compute compute)
{
    try {
        judged j = compute();
        if (std::isfinite(j.p) && std::isfinite(j.measured) && std::isfinite(j.expected)) return j;
    } catch (const std::exception&) {
    }
    judged j;
    j.figure = name;
    j.applicable = false;
    return j;
}

}  // namespace

std::vector<judged> judge(const look& l)
{
    const double n = static_cast<double>(l.tours);
    const int bits = std::clamp(l.bits, 1, 32);
    const double m = std::ldexp(1.0, bits);
    std::vector<judged> out;
    out.reserve(8);

    out.push_back(guarded("max_low", [&] { return max_figure("max_low", n, m, l.max_low, l.at_max_low); }));
    out.push_back(guarded("free_low", [&] {
        const double free = static_cast<double>(l.free_low);
        return occupancy_figure("free_low", n, m, free, free, occupancy_law(n, m).free);
    }));
    out.push_back(guarded("max_high", [&] { return max_figure("max_high", n, m, l.max_high, l.at_max_high); }));
    out.push_back(guarded("free_high", [&] {
        const double free = static_cast<double>(l.free_high);
        return occupancy_figure("free_high", n, m, free, free, occupancy_law(n, m).free);
    }));
    // A value already seen is a key landing on a taken slot of 2^32.
    out.push_back(guarded("collisions", [&] {
        const double c = static_cast<double>(l.collisions);
        return occupancy_figure("collisions", n, two_32, two_32 - (n - c), c, occupancy_law(n, two_32).excess);
    }));
    out.push_back(guarded("neighbours", [&] {
        const double xors = std::max(0.0, n - 1);
        const double c = static_cast<double>(l.neighbour_collisions);
        return occupancy_figure("neighbours", xors, two_32, two_32 - (xors - c), c, occupancy_law(xors, two_32).excess);
    }));
    out.push_back(guarded("chi2_low", [&] { return histogram_figure("chi2_low", n, m, l.histogram_low); }));
    out.push_back(guarded("chi2_high", [&] { return histogram_figure("chi2_high", n, m, l.histogram_high); }));

    // With no key (or, for the XORs, one) there is nothing to judge.
    for (judged& j : out)
        if (n < 1 || (j.figure == "neighbours" && n < 2)) j.applicable = false;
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

    bool found = false;
    for (size_t at : order) {  // earliest first, so that ties go to the earliest look
        const double factor = checkpoint[at] ? checkpoints * applicable(at) / share : others / (1 - share);
        for (const judged& j : looks[at]) {
            if (!j.applicable) continue;
            const double corrected = std::min(1.0, j.p * factor);
            if (!found || corrected < v.p) {
                found = true;
                v.p = corrected;
                v.figure = j.figure;
                v.at_tours = tours[at];
            }
        }
    }
    v.distinguishable = v.p <= level;
    return v;
}
