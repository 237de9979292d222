#include "line_laws.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "laws.h"
#include "stats.h"

namespace line_laws {
namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

// The count of free slots is a sum of negatively related indicators, within
// (1 - e^-E)(1 - Var/E) of Poisson(E) in total variation (Barbour, Holst and
// Janson, Corollary 2.C.2): below this bound few slots are free and the
// count is read by its tails rather than by its spread.
constexpr double few_free_bound = 1e-4;

// The deviate given of a count off the mean where the law has no spread.
constexpr double no_spread_deviate = 37.0;

// ln(e^a - e^b), a >= b.
double log_sub(double a, double b)
{
    if (b == minus_infinity) return a;
    if (b >= a) return minus_infinity;
    const double x = b - a;
    return a + (x > -std::numbers::ln2 ? std::log(-std::expm1(x)) : std::log1p(-std::exp(x)));
}

double log_add(double a, double b)
{
    if (a < b) std::swap(a, b);
    if (b == minus_infinity) return a;
    return a + std::log1p(std::exp(b - a));
}

}  // namespace

free_slots free_law(double n, double m)
{
    const occupancy o = occupancy_law(n, m);
    free_slots f;
    f.mean = o.free;
    f.variance = o.variance;
    f.log_mean = n <= 0 ? std::log(m) : std::log(m) + n * std::log1p(-1 / m);
    return f;
}

// F = m - D, D the slots hit: F <= f where D >= m - f, F >= f where D <= m - f.
double free_at_most(double n, double m, double f) { return laws::occupied_at_least(n, m, m - std::floor(f)); }

double free_at_least(double n, double m, double f) { return laws::occupied_at_most(n, m, m - std::ceil(f)); }

double free_two_sided(double n, double m, double f)
{
    return std::min(0.0, std::numbers::ln2 + std::min(free_at_most(n, m, f), free_at_least(n, m, f)));
}

double free_deviation(double n, double m, double f)
{
    const free_slots law = free_law(n, m);
    const double bound = law.mean > 0 ? -std::expm1(-law.mean) * std::max(0.0, 1 - law.variance / law.mean) : 0;
    if (bound > few_free_bound) {
        if (law.variance <= 0) return f == law.mean ? 0 : std::copysign(no_spread_deviate, f - law.mean);
        return (f - law.mean) / std::sqrt(law.variance);
    }
    f = std::round(f);
    const double above = free_at_least(n, m, f + 1), at_or_above = free_at_least(n, m, f);
    const double below = free_at_most(n, m, f - 1);
    const double half = log_sub(at_or_above, above) - std::numbers::ln2;  // P(F = f) / 2
    const double mid_above = std::min(0.0, log_add(above, half)), mid_below = std::min(0.0, log_add(below, half));
    // From the smaller tail, which keeps its digits.
    return mid_above <= mid_below ? laws::normal_upper_inverse(mid_above) : -laws::normal_upper_inverse(mid_below);
}

double slots_holding(double n, double m, double c)
{
    if (c < 0 || c > n) return 0;
    return std::exp(std::log(m) + laws::binomial_pmf(n, 1 / m, c));
}

double max_at_least(double n, double m, double c) { return laws::max_above(n, m, std::ceil(c) - 1); }

double max_below(double n, double m, double c) { return laws::max_at_most(n, m, std::ceil(c) - 1); }

}  // namespace line_laws
