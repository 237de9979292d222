#include "laws.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>

// Every tail is returned as its natural logarithm. Where Boost's double value
// of a tail is far above the underflow it is taken as it is (its relative
// error is a few units in the last place); beyond, each law has a series or
// an expansion of its own, written in logs, with the error bound stated
// where it is used.

namespace laws {
namespace {

namespace bm = boost::math;
using precision = bm::policies::policy<bm::policies::promote_double<false>>;

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double ln2 = std::numbers::ln2;
constexpr double pi = std::numbers::pi;
constexpr double half_ln_2pi = 0.91893853320467274178;
// Below this, a tail computed as a double has lost digits to underflow.
constexpr double small_tail = 1e-250;
// A sum stops once what is left is below this share of it.
constexpr double negligible = 1e-17;

// Boost's value, or NaN where it refuses (arguments beyond its range).
template <class F>
double boost_value(F f)
{
    try {
        return f();
    } catch (const std::exception&) {
        return not_a_number;
    }
}

double log_add(double a, double b)
{
    if (a < b) std::swap(a, b);
    if (b == minus_infinity) return a;
    return a + std::log1p(std::exp(b - a));
}

// ln(1 - e^x) for x <= 0.
double log1mexp(double x)
{
    if (x >= 0) return minus_infinity;
    return x > -ln2 ? std::log(-std::expm1(x)) : std::log1p(-std::exp(x));
}

// ln(e^a - e^b), a >= b.
double log_sub(double a, double b)
{
    if (b == minus_infinity) return a;
    if (b >= a) return minus_infinity;
    return a + log1mexp(b - a);
}

double log1pmx(double x) { return bm::log1pmx(x, precision()); }

// ln k! less Stirling's (k + 1/2) ln k - k + ln sqrt(2 pi), for k >= 1: the
// series' first omitted term is below 10^-16 from k = 16.
double stirling_error(double k)
{
    if (k < 16) return std::lgamma(k + 1) - (k + 0.5) * std::log(k) + k - half_ln_2pi;
    const double r = 1 / k, r2 = r * r;
    return r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 / 1188))));
}

// x ln(x / mean) + mean - x, the deviance of a count from its mean, without
// the cancellation near x = mean.
double deviance(double x, double mean)
{
    if (x == 0) return mean;
    const double t = (x - mean) / mean;
    if (std::fabs(t) < 0.5) return mean * (log1pmx(t) + t * std::log1p(t));
    return x * std::log(x / mean) + mean - x;
}

double log_poisson_pmf(double k, double mu)
{
    if (k < 0) return minus_infinity;
    if (mu <= 0) return k == 0 ? 0 : minus_infinity;
    if (k == 0) return -mu;
    return -stirling_error(k) - deviance(k, mu) - 0.5 * std::log(2 * pi * k);
}

// Loader's form, exact to rounding however large n is.
double log_binomial_pmf(double k, double n, double p)
{
    if (k < 0 || k > n) return minus_infinity;
    if (p <= 0) return k == 0 ? 0 : minus_infinity;
    if (p >= 1) return k == n ? 0 : minus_infinity;
    if (k == 0) return n * std::log1p(-p);
    if (k == n) return n * std::log(p);
    return stirling_error(n) - stirling_error(k) - stirling_error(n - k) - deviance(k, n * p) -
           deviance(n - k, n * (1 - p)) + 0.5 * std::log(n / (2 * pi * k * (n - k)));
}

// ln (t_0 + t_1 + ...) for t_0 = 1 and t_{i+1} = t_i ratio(i), where the
// ratios fall and end below one: once a ratio r is below one, the rest of the
// sum is below the last term times r / (1 - r).
template <class Ratio>
double log_falling_series(Ratio ratio, double limit)
{
    double sum = 1, term = 1;
    for (double i = 0; i < limit; ++i) {
        const double r = ratio(i);
        if (r <= 0) break;
        term *= r;
        sum += term;
        if (r < 1 && term * r / (1 - r) < negligible * sum) break;
    }
    return std::log(sum);
}

}  // namespace

// ---------------------------------------------------------------------------
// Poisson and binomial.

double poisson_upper(double mu, double k)
{
    k = std::ceil(k);
    if (k <= 0) return 0;
    if (!(mu > 0)) return minus_infinity;
    // Three deviations out the series needs few terms (at most some 13
    // deviations' worth) and Boost is not needed.
    const bool far = mu < 1e6 && k > mu + 3 * std::sqrt(mu) + 3;
    const double direct = far ? 0 : boost_value([&] { return bm::gamma_p(k, mu, precision()); });
    if (direct > small_tail) return std::log(direct);
    if (k <= mu) return log1mexp(poisson_lower(mu, k - 1));
    // f(k) (1 + mu/(k+1) + mu^2/((k+1)(k+2)) + ...).
    return log_poisson_pmf(k, mu) + log_falling_series([&](double i) { return mu / (k + 1 + i); }, 1e8);
}

double poisson_lower(double mu, double k)
{
    k = std::floor(k);
    if (k < 0) return minus_infinity;
    if (!(mu > 0)) return 0;
    const double direct = boost_value([&] { return bm::gamma_q(k + 1, mu, precision()); });
    if (direct > small_tail) return std::log(direct);
    if (k >= mu) return log1mexp(poisson_upper(mu, k + 1));
    // f(k) (1 + k/mu + k(k-1)/mu^2 + ...).
    return log_poisson_pmf(k, mu) + log_falling_series([&](double i) { return (k - i) / mu; }, k);
}

double binomial_upper(double n, double p, double k)
{
    k = std::ceil(k);
    if (k <= 0) return 0;
    if (k > n || !(p > 0)) return minus_infinity;
    if (p >= 1) return 0;
    const bool far = n * p < 1e6 && k > n * p + 3 * std::sqrt(n * p) + 3;
    const double direct = far ? 0 : boost_value([&] { return bm::ibeta(k, n - k + 1, p, precision()); });
    if (direct > small_tail) return std::log(direct);
    if (k <= n * p) return log1mexp(binomial_lower(n, p, k - 1));
    const double odds = p / (1 - p);
    return log_binomial_pmf(k, n, p) +
           log_falling_series([&](double i) { return (n - k - i) / (k + 1 + i) * odds; }, n - k);
}

double binomial_lower(double n, double p, double k)
{
    k = std::floor(k);
    if (k < 0) return minus_infinity;
    if (k >= n || !(p > 0)) return 0;
    if (p >= 1) return minus_infinity;
    const double direct = boost_value([&] { return bm::ibetac(k + 1, n - k, p, precision()); });
    if (direct > small_tail) return std::log(direct);
    if (k >= n * p) return log1mexp(binomial_upper(n, p, k + 1));
    const double odds = (1 - p) / p;
    return log_binomial_pmf(k, n, p) +
           log_falling_series([&](double i) { return (k - i) / (n - k + 1 + i) * odds; }, k);
}

double binomial_pmf(double n, double p, double k) { return log_binomial_pmf(k, n, p); }

// ---------------------------------------------------------------------------
// Normal and chi-square.

namespace {

// R(x) - 1/x, where R is the Mills ratio P(Z >= x) / phi(x), for x >= 8, by
// Laplace's series -1/x^3 + 3/x^5 - 15/x^7 + ...: its terms alternate and
// its error is below the first term left out.
double mills_less_reciprocal(double x)
{
    const double inv = 1 / (x * x);
    double term = 1 / x, sum = 0;
    for (int i = 1; i < 100; ++i) {
        const double next = -term * (2 * i - 1) * inv;
        if (std::fabs(next) > std::fabs(term)) break;
        term = next;
        sum += term;
        if (std::fabs(term) < negligible * std::fabs(sum)) break;
    }
    return sum;
}

}  // namespace

double normal_upper(double x)
{
    if (x < 8) return std::log(0.5 * std::erfc(x / std::numbers::sqrt2));
    return -x * x / 2 - half_ln_2pi + std::log(1 / x + mills_less_reciprocal(x));
}

double normal_lower(double x) { return normal_upper(-x); }

// Boost's quantile while p is a double far from underflow; beyond, Newton's
// steps on ln P(Z >= x), which is concave, so that they approach the root
// from one side, from the leading term sqrt(-2 ln p).
double normal_upper_inverse(double log_p)
{
    if (std::isnan(log_p) || log_p > 0) return not_a_number;
    if (log_p == 0) return -std::numeric_limits<double>::infinity();
    if (log_p == minus_infinity) return std::numeric_limits<double>::infinity();
    if (log_p > std::log(small_tail)) return std::numbers::sqrt2 * bm::erfc_inv(2 * std::exp(log_p), precision());
    double x = std::sqrt(-2 * log_p);
    for (int i = 0; i < 100; ++i) {
        const double tail = normal_upper(x);
        // d/dx ln P(Z >= x) = -phi(x) / P(Z >= x).
        const double slope = -std::exp(-x * x / 2 - half_ln_2pi - tail);
        const double step = (tail - log_p) / slope;
        x -= step;
        if (std::fabs(step) <= 1e-15 * x) break;
    }
    return x;
}

double chi_squared_upper(double df, double x)
{
    if (!(x > 0)) return 0;
    if (!(df > 0)) return minus_infinity;
    const double a = df / 2, y = x / 2;
    const double direct = boost_value([&] { return bm::gamma_q(a, y, precision()); });
    if (direct > small_tail || y <= a + 1) return std::log(direct);
    // Legendre's continued fraction of Gamma(a, y) e^y y^-a, by Lentz's
    // method: it converges for y > a + 1, here to a relative 10^-16.
    constexpr double tiny = 1e-300;
    double b = y + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 10000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-16) break;
    }
    return -y + a * std::log(y) - std::lgamma(a) + std::log(h);
}

// ---------------------------------------------------------------------------
// The cells hit.
//
// Keys fall one by one; once i cells are hit, the next key misses them with
// chance 1 - i/m. So the keys needed to hit d + 1 cells are d + 1 plus
// E_d = X_1 + ... + X_d, independent geometric counts of the keys landing on
// cells already hit, X_i with ratio q_i = i/m: P(X_i = t) = (1 - q_i) q_i^t.
// Then
//   D <= d  if and only if  E_d >= n - d, and
//   D >= d  if and only if  E_{d-1} <= n - d,
// which turns each tail of D into a tail of a sum of independent geometric
// counts. That sum's law is log-concave (each geometric is), so a tail summed
// term by term past its mode is bounded by the geometric series of its last
// ratio. Its tails are taken
// - exactly, by the power series of its generating function, where the tail
//   ends at a count n - d of at most `exact_collisions` (few collisions);
// - exactly, by inclusion-exclusion on the cells left empty, where the table
//   is so full that few cells are expected empty (`few_empty`);
// - otherwise by the saddle point (Lugannani and Rice's formula with Daniels'
//   continuity correction), whose cumulant generating function is exact:
//   sums of log(1 - i/x) and its derivatives over i = 1..d, taken by
//   Euler-Maclaurin. Its relative error is O(1/(n - d)) with n - d > 64
//   here; held against mpmath from 64 collisions up, it is within 2 10^-4 of
//   p and 5 10^-5 of -log2 p at every point tested. Within a deviation of
//   the mean it gives way to the Edgeworth series (below).

namespace {

constexpr double exact_collisions = 64;
constexpr double few_empty = 8;

// Sums over i = 1..j of log(1 - i/x), i/(x - i) and i x / (x - i)^2, for
// x > j: a few terms, and those within 16 of the pole, one by one, the rest by
// Euler-Maclaurin with four correction terms, whose remainder is below
// 10^-9 of the largest term and so below 10^-14 of the sums.
struct falling {
    double s0 = 0, s1 = 0, s2 = 0;
};

falling falling_sums(double x, double j)
{
    falling f;
    constexpr double near = 16;
    const double split = j <= 16 ? 0 : std::clamp(std::floor(x - near), 0.0, j);
    // Counted down from j, so that the loop ends even where doubles no
    // longer tell consecutive integers apart.
    for (double t = 0, count = j - split; t < count; ++t) {
        const double i = j - t, y = x - i;
        f.s0 += std::log1p(-i / x);
        f.s1 += i / y;
        f.s2 += i * x / (y * y);
    }
    if (split <= 0) return f;
    const double J = split, y = x - J, t = J / x;
    const double l1 = std::log1p(-t), lm = log1pmx(-t);
    // The integrals from 0 to J, and half the last term (the first is 0).
    f.s0 += -x * (lm - t * l1) + 0.5 * l1;
    f.s1 += -x * lm + J / (2 * y);
    f.s2 += x * (t * t / (1 - t) + lm) + (J / y) * (x / y) / 2;
    // B_2k / (2k)! times the differences of the (2k-1)-th derivatives.
    constexpr double weight[4] = {1.0 / 12, -1.0 / 720, 1.0 / 30240, -1.0 / 1209600};
    double fact = 1;  // (n-1)! for the order n = 2k - 1
    double yn = y, xn = x;
    for (int k = 0; k < 4; ++k) {
        const int n = 2 * k + 1;
        if (k > 0) {
            fact *= (n - 2) * (n - 1);
            yn *= y * y;
            xn *= x * x;
        }
        const double fn = fact * n, fn1 = fn * (n + 1);
        f.s0 += weight[k] * (-fact / yn + fact / xn);
        f.s1 += weight[k] * (fn * (x / y) / yn - fn / xn);
        f.s2 += weight[k] * (fn1 * (x / y) * (x / y) / yn - fn * (x / y) / yn - n * fn / xn);
    }
    return f;
}

// ln [(m choose e)] for 0 <= e <= m.
double log_choose(double m, double e)
{
    e = std::min(e, m - e);
    if (e <= 0) return 0;
    // Below 2^20, lgamma's differences are exact to 10^-9.
    if (m < 0x1p20) return std::lgamma(m + 1) - std::lgamma(e + 1) - std::lgamma(m - e + 1);
    return e * std::log(m) + falling_sums(m, e - 1).s0 - std::lgamma(e + 1);
}

// ln [n (n-1) ... (n-r+1)]: by the sums where r is at most half of a large
// n, where lgamma's difference would cancel, and by lgamma otherwise.
double log_falling_factorial(double n, double r)
{
    if (r <= 0) return 0;
    if (r > n / 2 || n < 0x1p20) return std::lgamma(n + 1) - std::lgamma(n - r + 1);
    return r * std::log(n) + falling_sums(n, r - 1).s0;
}

// The tail of E_j, the sum of the geometric counts with ratios i/m, i = 1..j,
// at k: ln P(E_j >= k) (upper) or ln P(E_j <= k), exactly, from the power
// series of its generating function prod_i (1 - q_i) / (1 - q_i z), whose
// coefficients h come by Newton's identities from the power sums
// p_r = sum_i q_i^r: r h_r = p_1 h_{r-1} + ... + p_r h_0, all terms positive.
// The series is taken at z = rho w so that its terms near k are neither
// overflowing nor underflowing. NaN where it would need more than a
// thousand terms.
double geometric_sum_exact(double j, double m, double k, bool upper)
{
    const double log_none = falling_sums(m, j).s0;  // ln P(E_j = 0)
    if (k <= 0) return upper ? 0 : log_none;
    const double p1 = j * (j + 1) / (2 * m);
    const double rho = std::min(k / p1, m / j), base = rho / m, log_rho = std::log(rho);
    std::vector<double> power, h;  // the scaled power sums p_r rho^r, and h_r rho^r
    double log_scale = 0;          // the h held are exp(log_scale) times too small
    auto extend = [&](size_t terms) {
        const size_t from = power.size();
        power.resize(terms + 1, 0.0);
        if (j <= 256) {
            // From the largest ratio down, so that each power sum's first
            // terms are its largest and a term below 10^-18 of it ends the
            // ratio's contribution.
            for (double i = j; i >= 1; --i) {
                const double q = i * base;
                double pw = from <= 1 ? q : std::pow(q, static_cast<double>(from));
                for (size_t r = std::max<size_t>(from, 1); r <= terms; ++r) {
                    power[r] += pw;
                    pw *= q;
                    if (pw < 1e-18 * power[r]) break;
                }
            }
        } else {
            // Faulhaber's formula, sum_i i^r = j^(r+1)/(r+1) + j^r/2 +
            // sum_k B_2k/(2k)! r!/(r-2k+1)! j^(r-2k+1), exact up to r = 10;
            // beyond, its terms fall as (r/(2 pi j))^2k, and the power sums
            // whose five terms leave more than 10^-12 are themselves below
            // (2k/j)^r of the first.
            constexpr double weight[5] = {1.0 / 12, -1.0 / 720, 1.0 / 30240, -1.0 / 1209600, 1.0 / 47900160};
            for (size_t r = std::max<size_t>(from, 1); r <= terms; ++r) {
                const double rr = static_cast<double>(r);
                double bracket = j / (rr + 1) + 0.5, fall = rr / j;
                for (int i = 0; i < 5 && 2 * i + 1 < rr; ++i) {
                    bracket += weight[i] * fall;
                    fall *= (rr - 2 * i - 1) * (rr - 2 * i - 2) / (j * j);
                }
                power[r] = std::exp(rr * std::log(j * base)) * bracket;
            }
        }
        if (h.empty()) h.push_back(1);
        for (size_t r = h.size(); r <= terms; ++r) {
            double sum = 0;
            for (size_t i = 1; i <= r; ++i) sum += power[i] * h[r - i];
            h.push_back(sum / static_cast<double>(r));
            if (h.back() > 1e250) {
                for (double& v : h) v *= 1e-250;
                log_scale += 250 * std::log(10.0);
            }
        }
    };
    auto log_term = [&](size_t r) { return log_none + std::log(h[r]) + log_scale - static_cast<double>(r) * log_rho; };
    const auto last = static_cast<size_t>(k);
    extend(last);
    if (!upper) {
        double sum = minus_infinity;
        for (size_t r = 0; r <= last; ++r) sum = log_add(sum, log_term(r));
        return std::min(0.0, sum);
    }
    double below = minus_infinity;  // ln P(E_j <= k - 1)
    for (size_t r = 0; r < last; ++r) below = log_add(below, log_term(r));
    if (below < -ln2) return log1mexp(below);
    // The upper tail is the smaller: summed past k until the bound of the rest is negligible.
    double sum = log_term(last);
    for (size_t r = last;; ++r) {
        if (r + 1 >= h.size()) {
            if (r + 1 > 1024) return not_a_number;
            extend(std::min<size_t>(1024, 2 * r + 16));
        }
        const double next = log_term(r + 1), ratio = std::exp(next - log_term(r));
        sum = log_add(sum, next);
        if (ratio < 1 && next - std::log1p(-ratio) < sum + std::log(negligible)) break;
    }
    return std::min(0.0, sum);
}

// ln [Phi^c(a) + phi(a) (1/u - 1/a)], the Lugannani-Rice tail, for a > 0,
// in logs where phi(a) underflows.
double lugannani_rice(double a, double u)
{
    if (a < 8) {
        const double phi = std::exp(-a * a / 2 - half_ln_2pi);
        const double value = 0.5 * std::erfc(a / std::numbers::sqrt2) + phi * (1 / u - 1 / a);
        return value > 0 ? std::log(value) : normal_upper(a);
    }
    return -a * a / 2 - half_ln_2pi + std::log(1 / u + mills_less_reciprocal(a));
}

// The tail of E_j by the saddle point: K(s) = sum_i log(1 - q_i) -
// log(1 - q_i e^s), taken at x = m e^-s as L(m) - L(x) with
// L(x) = sum_i log(1 - i/x); K'(s) = sum_i i/(x - i), K''(s) = sum_i i x/(x - i)^2.
double geometric_sum_saddle(double j, double m, double k, bool upper)
{
    const falling at_m = falling_sums(m, j);
    const double mean = at_m.s1, deviation = std::sqrt(at_m.s2);
    if (!upper && k < 0) return minus_infinity;
    // Within a deviation of the mean, the saddle point's two terms cancel
    // (and its exponent, a difference of sums of the size of the mean, loses
    // its digits): there the Edgeworth series at the mean, with the
    // continuity correction and its second-order terms, errs by
    // O(1/deviation^3), below 10^-6 from a deviation of 100.
    const double z = (k + (upper ? -0.5 : 0.5) - mean) / deviation;
    if (deviation >= 100 && std::fabs(z) < 1) {
        // The third and fourth cumulants as derivatives of K'' at s = 0, by
        // differences over a step well inside the distance ln(m/j) to the pole.
        const double h = std::min(1e-3, 0.01 * std::log(m / j));
        const double plus = falling_sums(m * std::exp(-h), j).s2, minus = falling_sums(m * std::exp(h), j).s2;
        const double k3 = (plus - minus) / (2 * h), k4 = (plus - 2 * at_m.s2 + minus) / (h * h);
        const double g1 = k3 / (at_m.s2 * deviation), g2 = k4 / (at_m.s2 * at_m.s2);
        const double z2 = z * z;
        const double he2 = z2 - 1, he3 = z * (z2 - 3), he5 = z * (z2 * z2 - 10 * z2 + 15);
        const double correction = std::exp(-z2 / 2 - half_ln_2pi) * (g1 / 6 * he2 + g2 / 24 * he3 + g1 * g1 / 72 * he5);
        const double tail = upper ? 0.5 * std::erfc(z / std::numbers::sqrt2) + correction
                                  : 0.5 * std::erfc(-z / std::numbers::sqrt2) - correction;
        return std::log(std::clamp(tail, 1e-300, 1.0));
    }
    if (upper && k <= mean) return log1mexp(geometric_sum_saddle(j, m, k - 1, false));
    if (!upper && k >= mean) return log1mexp(geometric_sum_saddle(j, m, k + 1, true));

    // Solve K'(s) = k for x = j + e^w: ln K' falls with w.
    auto x_of = [&](double w) { return j + std::exp(w); };
    auto miss = [&](double w, falling& f) {
        f = falling_sums(x_of(w), j);
        return std::log(f.s1) - std::log(k);
    };
    falling f;
    double w0 = std::log(m - j);  // x = m, where K' is the mean
    double lo = w0, hi = w0;      // miss(lo) > 0 > miss(hi)
    for (double step = 1; k > mean; step *= 2) {
        lo = w0 - step;
        if (miss(lo, f) > 0) break;
        hi = lo;
    }
    for (double step = 1; k < mean; step *= 2) {
        hi = w0 + step;
        if (miss(hi, f) < 0) break;
        lo = hi;
    }
    double w = (lo + hi) / 2;
    for (int i = 0; i < 200; ++i) {
        const double g = miss(w, f);
        if (std::fabs(g) < 1e-16) break;
        if (g > 0) lo = w;
        else hi = w;
        const double x = x_of(w);
        const double slope = -f.s2 * (x - j) / (x * f.s1);
        double next = w - g / slope;
        if (!(next >= lo && next <= hi)) next = (lo + hi) / 2;
        if (std::fabs(next - w) < 1e-15 * std::max(1.0, std::fabs(w))) break;
        w = next;
    }
    f = falling_sums(x_of(w), j);
    const double x = x_of(w);
    const double s = -std::log1p((std::exp(w) - (m - j)) / m);  // ln(m / x)
    const double cgf = at_m.s0 - f.s0;
    const double a = std::sqrt(std::max(0.0, 2 * (s * k - cgf)));
    const double sigma = std::sqrt(f.s2);
    if (std::fabs(s) * sigma < 1e-6) {
        // At the mean the formula's two terms cancel: their limit is
        // (1/sigma)(1/2 -+ K'''/(6 K'')), K''' by a difference of K''.
        const double dx = 1e-4 * (x - j);
        const double k3 = (falling_sums(x - dx, j).s2 - falling_sums(x + dx, j).s2) / (2 * dx / x);
        const double limit = (0.5 + (upper ? -1 : 1) * k3 / (6 * f.s2)) / sigma;
        return std::log(0.5 * std::erfc(a / std::numbers::sqrt2) + std::exp(-a * a / 2 - half_ln_2pi) * limit);
    }
    const double u = std::fabs(std::expm1(-std::fabs(s))) * sigma;
    return std::min(0.0, lugannani_rice(a, u));
}

// ln P(D = d) by inclusion-exclusion over which of the d cells stay empty:
//   P(D = d) = C(m, d) (d/m)^n sum_i (-1)^i C(d, i) (1 - i/d)^n,
// whose partial sums bound it alternately (Bonferroni), so that stopping at
// a term below 10^-18 of the sum leaves less than that. Used where
// d (1 - 1/d)^n, the cells expected empty among d, is at most `few_empty`:
// the sum then loses at most e^16 in cancellation. NaN where it would not
// hold.
double occupied_exactly(double n, double m, double d)
{
    long double sum = 1, term = 1;
    double previous = 0;
    for (double i = 1; i <= d; ++i) {
        const double next = std::log1p(-i / d) * n;
        term *= -static_cast<long double>(std::exp(std::log((d - i + 1) / i) + next - previous));
        previous = next;
        sum += term;
        if (std::fabs(static_cast<double>(term)) < 1e-18 * static_cast<double>(sum)) break;
    }
    if (!(sum > 0)) return not_a_number;
    const double empty = m - d;
    const double hit = empty < m / 2 ? n * std::log1p(-empty / m) : n * std::log(d / m);
    return log_choose(m, d) + hit + std::log(static_cast<double>(sum));
}

// Cells expected empty among d hit by n keys, if the d were all.
double expected_empty(double n, double d) { return d <= 1 ? 0 : d * std::exp(n * std::log1p(-1 / d)); }

// ln P(D <= d) (or, at_least, ln P(D >= d)) by summing P(D = d) from d away
// from the mode, or the other side's sum taken from 1, where every term
// summed has few empty cells. NaN where that does not hold.
double occupied_tail_by_terms(double n, double m, double d, bool at_least)
{
    const double top = std::min(n, m);
    auto term = [&](double i) { return expected_empty(n, i) <= few_empty ? occupied_exactly(n, m, i) : not_a_number; };
    // Sum from `from` by `step` while the terms fall, to the end of the range.
    auto sum_from = [&](double from, double step) {
        double sum = minus_infinity, previous = term(from);
        if (std::isnan(previous)) return not_a_number;
        sum = previous;
        for (double i = from + step; i >= 1 && i <= top; i += step) {
            const double next = term(i);
            if (std::isnan(next)) return not_a_number;
            const double ratio = std::exp(next - previous);
            sum = log_add(sum, next);
            if (ratio < 1 && next - std::log1p(-ratio) < sum + std::log(negligible)) break;
            previous = next;
        }
        return sum;
    };
    const double here = term(d);
    if (std::isnan(here)) return not_a_number;
    const double below = d > 1 ? term(d - 1) : minus_infinity, above = d < top ? term(d + 1) : minus_infinity;
    if (!at_least) {
        if (below < here) return sum_from(d, -1);
        if (d >= top) return 0;
        return log1mexp(sum_from(d + 1, 1));
    }
    if (above < here) return sum_from(d, 1);
    if (d <= 1) return 0;
    return log1mexp(sum_from(d - 1, -1));
}

}  // namespace

double occupied_at_most(double n, double m, double d)
{
    d = std::floor(d);
    if (n < 1) return d >= 0 ? 0 : minus_infinity;
    const double top = std::min(n, m);
    if (d >= top) return 0;
    if (d < 1) return minus_infinity;
    const double collisions = n - d;
    if (collisions <= exact_collisions) {
        const double r = geometric_sum_exact(d, m, collisions, true);
        if (!std::isnan(r)) return r;
    }
    if (expected_empty(n, d) <= few_empty) {
        const double r = occupied_tail_by_terms(n, m, d, false);
        if (!std::isnan(r)) return r;
    }
    return geometric_sum_saddle(d, m, collisions, true);
}

double occupied_at_least(double n, double m, double d)
{
    d = std::ceil(d);
    if (n < 1) return d <= 0 ? 0 : minus_infinity;
    const double top = std::min(n, m);
    if (d <= 1) return 0;
    if (d > top) return minus_infinity;
    const double collisions = n - d;
    if (collisions <= exact_collisions) {
        const double r = geometric_sum_exact(d - 1, m, collisions, false);
        if (!std::isnan(r)) return r;
    }
    if (expected_empty(n, top) <= few_empty) {
        const double r = occupied_tail_by_terms(n, m, d, true);
        if (!std::isnan(r)) return r;
    }
    return geometric_sum_saddle(d - 1, m, collisions, false);
}

// ---------------------------------------------------------------------------
// The deepest cell.
//
// P(max <= c) = n!/m^n [z^n] e_c(z)^m, with e_c(z) = 1 + z + ... + z^c/c!:
// the Poissonization identity. Equivalently, with cells independent
// Poisson(lambda) counts Y,
//   P(max <= c) = F(c)^m P(S = n) / P(Poisson(m lambda) = n),
// where F(c) = P(Y <= c) and S is the sum of m independent counts of the law
// of Y given Y <= c. It holds for every lambda; taken at the lambda where
// E[S] = n (the saddle point), P(S = n) is a lattice sum at its mean, given by
// the Edgeworth series 1 + (k4/(8 k2^2) - 5 k3^2/(24 k2^3))/m with an error
// O(1/(m k2)^2) (k_i the cumulants of one count), about 1/n^2, where c is
// far above the mean; where c cuts the law near its mean, its cumulants
// scaled by k2 are of order one and the error O(1/m^2). Below 10^-5 from
// the few hundred keys where it is used (measured against mpmath, within
// 10^-6 of -log2 p, and of ln p from 256 cells). Below that the coefficient
// is exact, by the power recursion of e_c^m.
//
// Far above the typical depth, P(max > c) is the union bound
// S_1 = m P(Bin(n, 1/m) > c) less at most S_1^2 / 2 (Bonferroni, the pairs'
// chance being at most the product of theirs since multinomial counts are
// negatively associated): taken where S_1 < 10^-6, its relative error is
// below 10^-6.

namespace {

constexpr double union_limit = 1e-6;

// The law of one count of Poisson(lambda) given that it is at most c:
// ln F(c), its mean, and its second, third and fourth cumulants.
struct truncated {
    double log_f = 0, mean = 0, k2 = 0, k3 = 0, k4 = 0;
};

// The law of D = c - Y, the distance from the top, by its terms
// c!/(c-j)! lambda^-j, which fall at least as fast as (c/lambda)^j: for c
// more than 64 deviations below lambda, so fewer than 0.8 deviations' worth
// of them. That far out the r-th cumulant is of the size of (c/(lambda - c))^r,
// and any closed form of it subtracts numbers of the size of c.
truncated truncated_from_top(double lambda, double c)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, term = 1;
    for (double j = 0; j <= c; ++j) {
        s0 += term;
        s1 += term * j;
        s2 += term * j * j;
        s3 += term * j * j * j;
        s4 += term * j * j * j * j;
        term *= (c - j) / lambda;
        if (term < 1e-22 * s0) break;
    }
    truncated t;
    const double m1 = s1 / s0, m2 = s2 / s0, m3 = s3 / s0, m4 = s4 / s0;
    t.log_f = log_poisson_pmf(c, lambda) + std::log(s0);
    t.mean = c - m1;
    t.k2 = m2 - m1 * m1;
    t.k3 = -(m3 - 3 * m1 * m2 + 2 * m1 * m1 * m1);
    t.k4 = m4 - 4 * m1 * m3 + 6 * m1 * m1 * m2 - 3 * m1 * m1 * m1 * m1 - 3 * t.k2 * t.k2;
    return t;
}

// E[D] for c below lambda, by the tail of Legendre's continued fraction of
// Gamma(c + 1, lambda):
//   E[D] = c / (lambda - c + 2 + 2 (c - 1) / (lambda - c + 4 + 3 (c - 2) / ...)),
// all of whose terms are positive (it ends where c - k + 1 reaches 0), by
// Lentz's method to a relative 10^-16: a few terms far below lambda, some
// lambda^(1/3) of them next to it.
double top_distance(double lambda, double c)
{
    // The denominator lambda - c + 2 + 2 (c - 1) / (...) from its first term.
    double f = lambda - c + 2, forward = f, backward = 0;
    for (double k = 2; k <= c; ++k) {
        const double a = k * (c - k + 1), b = lambda - c + 2 * k;
        backward = 1 / (b + a * backward);
        forward = b + a / forward;
        const double delta = forward * backward;
        f *= delta;
        if (std::fabs(delta - 1) < 1e-16) break;
    }
    return c / f;
}

// So wide a window, for lambda above 10^4: the cumulants in closed form. The
// cumulant generating function is lambda (e^s - 1) + ln F(c) at lambda e^s,
// less its value at s = 0, whose derivative in ln F(c) is -u for
// u = lambda f(c)/F(c); each cumulant is the derivative of the one before.
// Below lambda they are taken from e = E[D] = c - lambda + u, which the
// fraction gives to the last digits, and F(c) = f(c) lambda / u; their
// rounding grows as ((lambda - c)^2 / lambda)^(r-1) times the machine's
// epsilon for the r-th, small up to the 64 deviations where the sum from
// the top takes over. Above lambda, F(c) is 1 less the upper tail and u
// is small.
truncated truncated_wide(double lambda, double c)
{
    truncated t;
    if (c < lambda) {
        if (lambda - c > 64 * std::sqrt(lambda)) return truncated_from_top(lambda, c);
        const double e = top_distance(lambda, c), u = lambda - c + e, w = lambda - c + 1 + 2 * e;
        t.log_f = log_poisson_pmf(c, lambda) + std::log(lambda / u);
        t.mean = c - e;
        t.k2 = c - e * (lambda - c + 1 + e);
        t.k3 = t.k2 * w - e * lambda;
        t.k4 = t.k3 * w + 2 * t.k2 * (lambda - t.k2) - e * lambda;
        return t;
    }
    // With g = c + 1 - lambda + u: du/ds = u g and dg/ds = u g - lambda.
    const double log_above = poisson_upper(lambda, c + 1);
    t.log_f = log_above < -ln2 ? log1mexp(log_above) : poisson_lower(lambda, c);
    const double u = lambda * std::exp(log_poisson_pmf(c, lambda) - t.log_f), g = c + 1 - lambda + u;
    t.mean = lambda - u;
    t.k2 = lambda - u * g;
    t.k3 = lambda - u * (g * g + u * g - lambda);
    t.k4 = lambda - u * (g * g * g + 4 * u * g * g + u * u * g - 3 * lambda * g - lambda * u - lambda);
    return t;
}

truncated truncated_poisson(double lambda, double c)
{
    if (lambda > 1e4) return truncated_wide(lambda, c);
    truncated t;
    const double mode = std::min(c, std::floor(lambda));
    // Terms relative to the mode's, from the mode outwards until negligible.
    double s0 = 1, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    auto add = [&](double term, double i) {
        const double d = i - mode;
        s0 += term;
        s1 += term * d;
        s2 += term * d * d;
        s3 += term * d * d * d;
        s4 += term * d * d * d * d;
    };
    double term = 1;
    for (double i = mode; i > 0;) {
        term *= i / lambda;
        --i;
        add(term, i);
        if (term < 1e-20 * s0) break;
    }
    term = 1;
    double i = mode + 1;
    for (; i <= c; ++i) {
        term *= lambda / i;
        add(term, i);
        if (term < 1e-20 * s0) break;
    }
    // The counts above c, relative to the mode's too, for ln F(c) =
    // ln(1 - P(Y > c)) to the digits of P(Y > c) however small it is (below
    // 10^-300 of the mode's term it is nothing beside 1 even times m).
    double above = 0;
    if (i > c) {
        const double end = std::max(c, lambda) + 40 * std::sqrt(lambda) + 40;
        for (double r = c + 1; term > 1e-300 && r <= end; ++r) {
            term *= lambda / r;
            above += term;
            if (r > lambda && term < 1e-17 * above) break;
        }
    }
    const double log_mode = log_poisson_pmf(mode, lambda);
    t.log_f = above < s0 ? std::log1p(-std::exp(log_mode) * above) : log_mode + std::log(s0);
    const double m1 = s1 / s0, m2 = s2 / s0, m3 = s3 / s0, m4 = s4 / s0;
    t.mean = mode + m1;
    t.k2 = std::max(0.0, m2 - m1 * m1);
    t.k3 = m3 - 3 * m1 * m2 + 2 * m1 * m1 * m1;
    t.k4 = m4 - 4 * m1 * m3 + 6 * m1 * m1 * m2 - 3 * m1 * m1 * m1 * m1 - 3 * t.k2 * t.k2;
    return t;
}

// ln P(max <= c) exactly, for a few keys: the power recursion of e_c(z)^m
// (all its terms positive while n <= m + 1), or, for more keys than cells,
// the power of the polynomial by squaring.
double max_at_most_exact(double n, double m, double c)
{
    const auto keys = static_cast<size_t>(n);
    if (n <= m + 1) {
        // g_k = P(max <= c | k keys) = sum_{i=1..min(k,c)} ((m+1) i - k)/(i m^i) C(k-1, i-1) g_{k-i}.
        std::vector<double> g(keys + 1, 0.0);
        g[0] = 1;
        double log_scale = 0;
        for (size_t k = 1; k <= keys; ++k) {
            const double kk = static_cast<double>(k);
            double w = 1 / m, sum = 0;
            for (size_t i = 1; i <= k && static_cast<double>(i) <= c; ++i) {
                const double ii = static_cast<double>(i);
                sum += ((m + 1) * ii - kk) / ii * w * g[k - i];
                w *= (kk - ii) / (ii * m);
            }
            g[k] = sum;
            if (sum > 0 && sum < 1e-280) {
                for (size_t i = (k > static_cast<size_t>(c) ? k - static_cast<size_t>(c) : 0); i <= k; ++i)
                    g[i] *= 1e280;
                log_scale -= 280 * std::log(10.0);
            }
        }
        return g[keys] > 0 ? std::log(g[keys]) + log_scale : minus_infinity;
    }
    // n <= 64 keys in fewer cells: e_c(z/m)^m, whose coefficient k is at
    // most 1/k!, then times n!.
    const auto cells = static_cast<uint64_t>(m);
    std::vector<long double> base(keys + 1, 0.0L), power(keys + 1, 0.0L);
    power[0] = 1;
    long double term = 1;
    for (size_t i = 0; i <= keys && static_cast<double>(i) <= c; ++i) {
        base[i] = term;
        term /= static_cast<long double>(m) * static_cast<long double>(i + 1);
    }
    auto multiply = [&](const std::vector<long double>& a, const std::vector<long double>& b) {
        std::vector<long double> r(keys + 1, 0.0L);
        for (size_t i = 0; i <= keys; ++i)
            if (a[i] != 0)
                for (size_t k = 0; i + k <= keys; ++k) r[i + k] += a[i] * b[k];
        return r;
    };
    for (uint64_t e = cells; e > 0; e >>= 1) {
        if (e & 1) power = multiply(power, base);
        if (e > 1) base = multiply(base, base);
    }
    return power[keys] > 0 ? static_cast<double>(std::log(power[keys])) + std::lgamma(n + 1) : minus_infinity;
}

double max_at_most_saddle(double n, double m, double c)
{
    const double target = n / m;
    // ln lambda such that the truncated mean is the target: the mean rises
    // with ln lambda at the rate of the variance, so Newton's steps converge
    // from the untruncated lambda in a few steps; a mean within 10^-13 of
    // the target moves ln P by 10^-26 m / k2.
    double x = std::log(target), lo = x - 60, hi = x + 60;
    truncated t = truncated_poisson(target, c);
    for (int i = 0; i < 200; ++i) {
        const double g = t.mean - target;
        if (std::fabs(g) <= 1e-13 * target) break;
        if (g < 0) lo = x;
        else hi = x;
        double next = t.k2 > 0 ? x - g / t.k2 : (lo + hi) / 2;
        if (!(next >= lo && next <= hi)) next = (lo + hi) / 2;
        if (next == x) break;
        x = next;
        t = truncated_poisson(std::exp(x), c);
    }
    if (!(t.k2 > 0)) return not_a_number;
    const double edgeworth = (t.k4 / (8 * t.k2 * t.k2) - 5 * t.k3 * t.k3 / (24 * t.k2 * t.k2 * t.k2)) / m;
    return m * t.log_f - 0.5 * std::log(2 * pi * m * t.k2) + std::log1p(edgeworth) -
           log_poisson_pmf(n, m * std::exp(x));
}

// ln S_1 = ln [m P(Bin(n, 1/m) > c)].
double log_union(double n, double m, double c) { return std::log(m) + binomial_upper(n, 1 / m, c + 1); }

}  // namespace

double max_at_most(double n, double m, double c)
{
    c = std::floor(c);
    if (n < 1) return c >= 0 ? 0 : minus_infinity;
    if (c >= n) return 0;
    if (c < 1 || c * m < n) return minus_infinity;
    if (c * m == n) return std::lgamma(n + 1) - m * std::lgamma(c + 1) - n * std::log(m);
    const double u = log_union(n, m, c);
    if (u < std::log(union_limit)) return std::log1p(-std::exp(u));
    if (c == 1) return falling_sums(m, n - 1).s0;
    if ((n <= m + 1 && n * c <= 2048) || n <= 64) return max_at_most_exact(n, m, c);
    return max_at_most_saddle(n, m, c);
}

double max_above(double n, double m, double c)
{
    c = std::floor(c);
    if (n < 1) return c < 0 ? 0 : minus_infinity;
    if (c >= n) return minus_infinity;
    if (c < 1 || c * m < n) return 0;
    const double u = log_union(n, m, c);
    if (u < std::log(union_limit)) return u;
    return log1mexp(max_at_most(n, m, c));
}

namespace {

// ln P(max <= c, exactly a cells at c): the a cells chosen, the keys they
// hold, and the rest in the other cells with none above c - 1.
double deepest_term_of(double n, double m, double c, double a)
{
    if (a < 0 || a > m || a * c > n) return minus_infinity;
    const double rest = n - a * c, cells = m - a;
    if (cells == 0)
        return rest == 0 ? log_falling_factorial(n, n) - a * std::lgamma(c + 1) - n * std::log(m) : minus_infinity;
    const double inner = max_at_most(rest, cells, c - 1);
    if (inner == minus_infinity) return minus_infinity;
    return log_choose(m, a) + log_falling_factorial(n, a * c) - a * std::lgamma(c + 1) - a * c * std::log(m) +
           rest * std::log1p(-a / m) + inner;
}

// The terms of the last n, m and c asked, and P(max <= c), P(max <= c - 1):
// both tails of a figure and the two tables of a look share most of them.
struct deepest_memo {
    double n = -1, m = -1, c = -1;
    std::unordered_map<double, double> terms;
    double at_most = not_a_number, below = not_a_number;
};

deepest_memo& memo_of(double n, double m, double c)
{
    thread_local deepest_memo memo;
    if (memo.n != n || memo.m != m || memo.c != c) {
        memo.n = n;
        memo.m = m;
        memo.c = c;
        memo.terms.clear();
        memo.at_most = max_at_most(n, m, c);
        memo.below = max_at_most(n, m, c - 1);
    }
    return memo;
}

double deepest_term(double n, double m, double c, double a)
{
    deepest_memo& memo = memo_of(n, m, c);
    const auto [it, added] = memo.terms.try_emplace(a, 0.0);
    if (added) it->second = deepest_term_of(n, m, c, a);
    return it->second;
}

// The terms are unimodal in a: summed from `from` by `step` while they can
// matter, until the bound of the rest by the last ratio is below 10^-12 of
// the sum.
double deepest_sum(double n, double m, double c, double from, double step)
{
    const double first = std::max(1.0, n - m * (c - 1)), last = std::min(m, std::floor(n / c));
    if (from < first) {
        if (step < 0) return minus_infinity;
        from = first;
    }
    if (from > last) {
        if (step > 0) return minus_infinity;
        from = last;
    }
    double previous = deepest_term(n, m, c, from), sum = previous;
    for (double a = from + step; a >= first && a <= last; a += step) {
        const double next = deepest_term(n, m, c, a);
        sum = log_add(sum, next);
        if (next == minus_infinity) break;
        const double ratio = std::exp(next - previous);
        if (ratio < 1 && next - std::log1p(-ratio) < sum - 27.6) break;
        previous = next;
    }
    return sum;
}

// ln P(max = c, A >= k) (upper) or ln P(max = c, 1 <= A <= k).
double deepest_part(double n, double m, double c, double k, bool upper)
{
    const double here = deepest_term(n, m, c, k), after = deepest_term(n, m, c, k + 1);
    const bool past_mode = after <= here;
    if (upper && past_mode) return deepest_sum(n, m, c, k, 1);
    if (!upper && !past_mode) return deepest_sum(n, m, c, k, -1);
    const deepest_memo& memo = memo_of(n, m, c);
    const double total = log_sub(memo.at_most, memo.below);
    if (upper) return log_sub(total, deepest_sum(n, m, c, k - 1, -1));
    return log_sub(total, deepest_sum(n, m, c, k + 1, 1));
}

}  // namespace

double deepest_upper(double n, double m, double c, double k)
{
    c = std::floor(c);
    k = std::max(1.0, std::round(k));
    if (n < 1) return c <= 0 ? 0 : minus_infinity;
    if (c > n) return minus_infinity;
    if (c < 1) return 0;
    const double u = log_union(n, m, c);
    const double above = u < std::log(union_limit) ? u : log1mexp(memo_of(n, m, c).at_most);
    return log_add(above, deepest_part(n, m, c, k, true));
}

double deepest_lower(double n, double m, double c, double k)
{
    c = std::floor(c);
    k = std::max(1.0, std::round(k));
    if (n < 1) return c >= 0 ? 0 : minus_infinity;
    if (c > n) return 0;
    if (c < 1) return minus_infinity;
    return log_add(memo_of(n, m, c).below, deepest_part(n, m, c, k, false));
}

// E[max] = sum over c >= 0 of P(max > c): 1 for each c up to the last where
// P(max <= c) is below e^-80, then the terms until they fall below 10^-18, in
// steps of about sqrt(n/m)/64 counts (/16 beyond a million keys a slot)
// where that is more than one, each step's terms taken as its middle one's:
// the terms change over sqrt(n/m)/sqrt(2 ln m) counts, so the midpoint rule
// errs by less than 10^-3 of that. The steps are odd, so that a count is at
// their middle: one beside it would move each step's share by half the
// drop of its terms, E[max] by 1/2 in all.
double expected_max(double n, double m)
{
    if (n < 1) return 0;
    if (m <= 1) return n;
    const double lambda = n / m, wide = std::floor(std::sqrt(lambda) / (lambda > 1e6 ? 16 : 64));
    const double step = std::max(1.0, std::fmod(wide, 2) == 0 ? wide - 1 : wide);
    const double least = std::ceil(n / m);
    double c = std::max(least, std::floor(lambda + std::sqrt(2 * lambda * std::log(m))));
    while (max_at_most(n, m, c) > -80) c -= step;
    while (max_at_most(n, m, c + step) <= -80) c += step;
    double sum = c + 1;  // P(max > c) is 1 to e^-80 at c and below
    for (double from = c + 1; from < n; from += step) {
        const double mid = std::min(n, from + (step - 1) / 2);
        const double above = std::exp(max_above(n, m, mid));
        sum += step * above;
        if (above < 1e-18) break;
    }
    return sum;
}

}  // namespace laws
