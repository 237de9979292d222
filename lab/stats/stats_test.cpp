#include "stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "laws.h"

namespace {

// A strong mix of a 64-bit counter: the stand-in for an ideal hash.
uint64_t splitmix64(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The tables the lab keeps for one hash, and the look they give: slots by the
// low and the high bits, the values seen, and the XORs of consecutive values.
class tables {
public:
    explicit tables(int bits) : bits_(bits), low_(size_t{1} << bits), high_(size_t{1} << bits) {}

    void add(uint32_t value)
    {
        ++low_[value & (low_.size() - 1)];
        ++high_[bits_ == 32 ? value : value >> (32 - bits_)];
        if (!seen_.insert(value).second) ++collisions_;
        if (keys_ > 0 && !xors_.insert(value ^ previous_).second) ++neighbour_collisions_;
        previous_ = value;
        ++keys_;
    }

    look read() const
    {
        look l;
        l.tours = keys_;
        l.bits = bits_;
        read_slots(low_, l.max_low, l.at_max_low, l.free_low, l.histogram_low);
        read_slots(high_, l.max_high, l.at_max_high, l.free_high, l.histogram_high);
        l.collisions = collisions_;
        l.neighbour_collisions = neighbour_collisions_;
        return l;
    }

private:
    static void read_slots(const std::vector<uint32_t>& slots, uint64_t& max, uint64_t& at_max, uint64_t& free,
                           std::vector<uint64_t>& histogram)
    {
        max = *std::max_element(slots.begin(), slots.end());
        histogram.assign(max + 1, 0);
        for (uint32_t count : slots) ++histogram[count];
        at_max = histogram[max];
        free = histogram[0];
    }

    int bits_;
    std::vector<uint32_t> low_, high_;
    std::unordered_set<uint32_t> seen_, xors_;
    uint32_t previous_ = 0;
    uint64_t keys_ = 0, collisions_ = 0, neighbour_collisions_ = 0;
};

// What a run gives for one hash: its looks, judged, and their tours.
struct run {
    std::vector<std::vector<judged>> looks;
    std::vector<uint64_t> tours;
};

run simulate(int bits, uint64_t keys, uint64_t every, const std::function<uint32_t(uint64_t)>& hash)
{
    tables t(bits);
    run r;
    for (uint64_t i = 0; i < keys; ++i) {
        t.add(hash(i));
        if ((i + 1) % every == 0 || i + 1 == keys) {
            r.looks.push_back(judge(t.read()));
            r.tours.push_back(i + 1);
        }
    }
    return r;
}

const judged& figure(const std::vector<judged>& figures, const std::string& name)
{
    auto it = std::find_if(figures.begin(), figures.end(), [&](const judged& j) { return j.figure == name; });
    EXPECT_NE(it, figures.end()) << name;
    return *it;
}

// Counts that Bin(trials, chance) leaves with probability below one in 10^5:
// a rate of `chance` or less stays under the upper one, a rate of `chance` or
// more above the lower one.
uint64_t upper_bound(uint64_t trials, double chance)
{
    const boost::math::binomial_distribution<double> law(static_cast<double>(trials), chance);
    return static_cast<uint64_t>(boost::math::quantile(boost::math::complement(law, 1e-5)));
}

uint64_t lower_bound(uint64_t trials, double chance)
{
    const boost::math::binomial_distribution<double> law(static_cast<double>(trials), chance);
    return static_cast<uint64_t>(boost::math::quantile(law, 1e-5));
}

const std::vector<std::string> all_figures = {"max_low",    "free_low", "max_high",  "free_high", "collisions",
                                              "neighbours", "chi2_low", "chi2_high", "window8",   "window8_xors"};

}  // namespace

// ---------------------------------------------------------------------------
// Expectations and laws against direct computation.

TEST(occupancy, mean_and_variance_match_enumeration_of_every_throw)
{
    // m^n throws, each as likely: the exact law of the free slots.
    for (int m : {2, 3, 4, 5}) {
        for (int n : {0, 1, 2, 3, 5, 7}) {
            double sum = 0, squares = 0, throws = 0;
            std::vector<int> slot(n, 0);
            for (;;) {
                std::vector<int> count(m, 0);
                for (int s : slot) ++count[s];
                const double free = static_cast<double>(std::count(count.begin(), count.end(), 0));
                sum += free;
                squares += free * free;
                ++throws;
                int i = 0;
                while (i < n && ++slot[i] == m) slot[i++] = 0;
                if (i == n) break;
            }
            const double mean = sum / throws;
            const double variance = squares / throws - mean * mean;
            const occupancy law = occupancy_law(n, m);
            EXPECT_NEAR(law.free, mean, 1e-12) << m << " slots, " << n << " keys";
            EXPECT_NEAR(law.excess, n - m + mean, 1e-12) << m << " slots, " << n << " keys";
            EXPECT_NEAR(law.variance, variance, 1e-12) << m << " slots, " << n << " keys";
        }
    }
}

TEST(occupancy, expected_collisions_of_full_values_keep_their_precision)
{
    // Key i collides with chance 1 - (1 - 2^-32)^i: summed directly in long
    // double, against the closed form that cancels n against 2^32.
    const long double values = 4294967296.0L;
    long double direct = 0;
    uint64_t n = 0;
    for (uint64_t target : {2ULL, 3ULL, 100ULL, 4096ULL, 100000ULL}) {
        for (; n < target; ++n) direct += -std::expm1l(static_cast<long double>(n) * std::log1pl(-1 / values));
        const double closed = occupancy_law(static_cast<double>(n), 4294967296.0).excess;
        EXPECT_NEAR(closed / static_cast<double>(direct), 1.0, 1e-6) << n << " keys";
    }
    // 10^10 keys: far more keys than values; the pair approximation n^2/2^33 would be wrong here.
    const occupancy many = occupancy_law(1e10, 4294967296.0);
    EXPECT_NEAR(many.free, 4294967296.0 * std::exp(-1e10 / 4294967296.0), 1.0);
    EXPECT_NEAR(many.excess, 1e10 - 4294967296.0 + many.free, 1e-3);
    EXPECT_GT(many.variance, 0);
    EXPECT_LT(many.variance, many.free);
}

TEST(judge, full_collisions_follow_the_birthday_law)
{
    // 4096 keys: no collision with chance prod (1 - i/2^32), the birthday law,
    // and exactly one with chance C(n, 2)/2^32 prod_{i<n-1} (1 - i/2^32), in
    // long double. The 0.002 collisions expected cannot be too few to be
    // seen, so the p-value is the upper tail alone.
    constexpr uint64_t n = 4096;
    const long double values = 4294967296.0L;
    long double none = 1, one = static_cast<long double>(n) * (n - 1) / 2 / values;
    for (uint64_t i = 0; i < n; ++i) none *= 1 - static_cast<long double>(i) / values;
    for (uint64_t i = 0; i + 1 < n - 1; ++i) one *= 1 - static_cast<long double>(i + 1) / values;
    const double mean = static_cast<double>(n) * (n - 1) / 2 / 4294967296.0;
    struct row {
        uint64_t collisions;
        double p;
    };
    for (const row& r :
         {row{0, 1.0}, row{1, static_cast<double>(1 - none)}, row{2, static_cast<double>(1 - none - one)}}) {
        look l;
        l.tours = n;
        l.bits = 12;
        l.collisions = r.collisions;
        const judged j = figure(judge(l), "collisions");
        // The pair count n(n-1)/2^33, which the exact mean is below by n/(3 2^32) of it.
        EXPECT_NEAR(j.expected, mean * (1 - n / (3 * 4294967296.0)), mean * 1e-9);
        EXPECT_TRUE(j.one_sided);
        EXPECT_NEAR(j.p / r.p, 1.0, 1e-9) << r.collisions << " collisions";
        EXPECT_NEAR(j.surprise, -std::log2(r.p), 1e-9) << r.collisions << " collisions";
    }
}

TEST(judge, deepest_slot_law_matches_enumeration_of_every_table)
{
    // Every table of n keys in m slots, with its multinomial chance: the
    // exact law of the deepest count c and the number k of slots at it,
    // ordered by c, then k. The figure is two-sided unless even the
    // shallowest table possible has a chance above 5%.
    struct size {
        int bits;
        uint64_t n;
    };
    for (const size z : {size{2, 6}, size{2, 12}, size{3, 5}, size{3, 20}, size{1, 9}}) {
        const int m = 1 << z.bits;
        const auto n = static_cast<int>(z.n);
        std::vector<std::vector<double>> law(n + 1, std::vector<double>(m + 1, 0.0));  // law[c][k]
        std::vector<int> count(m, 0);
        const double log_throws = n * std::log(static_cast<double>(m));
        std::function<void(int, int)> fill = [&](int slot, int left) {
            if (slot == m - 1) {
                count[slot] = left;
                double log_chance = std::lgamma(n + 1.0) - log_throws;
                for (int c : count) log_chance -= std::lgamma(c + 1.0);
                const int top = *std::max_element(count.begin(), count.end());
                law[top][std::count(count.begin(), count.end(), top)] += std::exp(log_chance);
                return;
            }
            for (int c = 0; c <= left; ++c) {
                count[slot] = c;
                fill(slot + 1, left - c);
            }
        };
        fill(0, n);
        double expected_max = 0;
        for (int c = 0; c <= n; ++c)
            for (int k = 1; k <= m; ++k) expected_max += c * law[c][k];
        // The shallowest table possible, and its chance.
        const int least = (n + m - 1) / m;
        const int fewest = n - m * (least - 1);
        const bool one_sided = law[least][fewest] > 0.05;

        for (int c = 1; c <= n; ++c) {
            for (int k = 1; k <= m; ++k) {
                double upper = 0, lower = 0;
                for (int c2 = 0; c2 <= n; ++c2)
                    for (int k2 = 1; k2 <= m; ++k2) {
                        if (c2 > c || (c2 == c && k2 >= k)) upper += law[c2][k2];
                        if (c2 < c || (c2 == c && k2 <= k)) lower += law[c2][k2];
                    }
                look l;
                l.tours = z.n;
                l.bits = z.bits;
                l.max_low = static_cast<uint64_t>(c);
                l.at_max_low = static_cast<uint64_t>(k);
                const judged j = figure(judge(l), "max_low");
                const std::string where = std::to_string(n) + " keys in " + std::to_string(m) + " slots, max " +
                                          std::to_string(c) + " at " + std::to_string(k);
                EXPECT_EQ(j.one_sided, one_sided) << where;
                if (law[c][k] == 0) {  // no table has it
                    EXPECT_EQ(j.p, 0) << where;
                    EXPECT_EQ(j.surprise, std::numeric_limits<double>::max()) << where;
                } else {
                    const double p = one_sided ? upper : std::min(1.0, 2 * std::min(upper, lower));
                    EXPECT_NEAR(j.p, p, 1e-9 * p) << where;
                    EXPECT_NEAR(j.surprise, -std::log2(p), 1e-9) << where;
                }
                EXPECT_NEAR(j.expected, expected_max, 1e-9 * expected_max) << where;
            }
        }
    }
}

TEST(judge, expected_deepest_slot_of_two_keys_is_one_and_their_chance_to_share)
{
    look l;
    l.tours = 2;
    l.bits = 27;
    l.max_low = 2;
    l.at_max_low = 1;
    l.free_low = (uint64_t{1} << 27) - 1;
    const std::vector<judged> figures = judge(l);
    EXPECT_NEAR(figure(figures, "max_low").expected, 1 + std::ldexp(1.0, -27), 1e-15);
    // Both keys in one slot: chance 2^-27, however the figure is read.
    for (const char* name : {"max_low", "free_low"}) {
        EXPECT_TRUE(figure(figures, name).one_sided) << name;
        EXPECT_NEAR(figure(figures, name).surprise, 27, 1e-9) << name;
    }
}

TEST(judge, far_tails_keep_their_digits)
{
    // At a million keys, 116.4 repeats expected of 32-bit values: FNV1A_Velmora's
    // 3,093 repeats and CRC32's 813,166 repeats of consecutive XORs are far
    // beyond the smallest double, and still told apart: mpmath's -log2 p are
    // 10,365.170 and 11,513,414.66 (stats_points_test.py).
    look l;
    l.tours = 1000000;
    l.bits = 27;
    l.collisions = 3093;
    l.neighbour_collisions = 813166;
    const std::vector<judged> figures = judge(l);
    EXPECT_NEAR(figure(figures, "collisions").surprise, 10365.170, 10365.170 * 5e-4);
    EXPECT_NEAR(figure(figures, "neighbours").surprise, 11513414.66, 11513414.66 * 5e-4);
    EXPECT_EQ(figure(figures, "collisions").p, 0);
}

TEST(judge, the_even_side_is_judged_only_where_it_can_be_seen)
{
    // No 32-bit collision at all: with 2.6 expected (150,000 keys) that has
    // a chance above 5%, and the figure is one-sided, p = P(at least 0) = 1;
    // with 4.7 expected (200,000 keys) it is two-sided, p = 2 P(none), the
    // birthday law in long double.
    struct row {
        uint64_t keys;
        bool one_sided;
    };
    for (const row& r : {row{65536, true}, row{150000, true}, row{200000, false}, row{1000000, false}}) {
        long double none = 1;
        for (uint64_t i = 0; i < r.keys; ++i) none *= 1 - static_cast<long double>(i) / 4294967296.0L;
        look l;
        l.tours = r.keys;
        l.bits = 27;
        const judged j = figure(judge(l), "collisions");
        EXPECT_EQ(j.one_sided, r.one_sided) << r.keys;
        const double p = r.one_sided ? 1.0 : std::min(1.0, 2 * static_cast<double>(none));
        EXPECT_NEAR(j.p, p, 1e-9 * p) << r.keys;
    }
}

// The worst 8-bit window's X^2 against the chi-square law of 255 degrees
// of freedom (the tail from Boost's own gamma function here), times the
// W - 7 offsets looked at, at most 1; not applicable until every bin
// expects 5 samples.
TEST(judge, the_worst_window_is_judged_over_every_offset)
{
    struct row {
        int width;
        uint64_t samples;
        double x2;
    };
    const std::vector<row> rows = {{32, 1280, 300},    {64, 4000, 320},  {128, 1u << 20, 350}, {64, 1280, 255},
                                   {128, 100000, 200}, {32, 50000, 600}, {64, 1279, 900},      {128, 0, 0}};
    for (const row& r : rows) {
        look l;
        l.tours = r.samples * WINDOW_EVERY;
        l.bits = 16;
        l.width = r.width;
        l.window_samples = r.samples;
        l.window8_offset = 3;
        l.window8_x2 = r.x2;
        l.window8_xors_offset = 5;
        l.window8_xors_x2 = r.x2 / 2;
        const std::vector<judged> figures = judge(l);
        for (const auto& [name, x2] : {std::pair{"window8", r.x2}, std::pair{"window8_xors", r.x2 / 2}}) {
            const judged& j = figure(figures, name);
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(r.width) + " bits, " + std::to_string(r.samples));
            EXPECT_EQ(j.measured, x2);
            EXPECT_EQ(j.expected, 255);
            EXPECT_TRUE(j.one_sided);
            EXPECT_EQ(j.applicable, r.samples >= 1280);
            if (!j.applicable) continue;
            const double tail = boost::math::gamma_q(255.0 / 2, x2 / 2);
            const double p = std::min(1.0, tail * (r.width - 7));
            EXPECT_NEAR(j.p, p, 1e-9 * p + 1e-300);
        }
    }
    // Far out, where the tail underflows, -log2 p keeps the Bonferroni step
    // exactly: log2 of the 57 offsets less than at one offset's.
    look l;
    l.tours = 1u << 20;
    l.width = 64;
    l.window_samples = l.tours / WINDOW_EVERY;
    l.window8_offset = l.window8_xors_offset = 0;
    l.window8_x2 = 20000;
    const std::vector<judged> far = judge(l);
    const judged& j = figure(far, "window8");
    EXPECT_EQ(j.p, 0);
    EXPECT_NEAR(j.surprise, -laws::chi_squared_upper(255, 20000) / std::log(2.0) - std::log2(57.0), 1e-6);
}

TEST(judge, wide_hashes_add_the_high_bits_and_the_whole_value)
{
    const std::vector<std::string> wide = {
        "max_low",    "free_low",          "max_high",          "free_high",       "collisions",
        "neighbours", "collisions_high32", "neighbours_high32", "collisions_full", "neighbours_full",
        "chi2_low",   "chi2_high",         "window8",           "window8_xors"};
    constexpr double n = 1e9;
    for (int width : {64, 128}) {
        look l;
        l.tours = static_cast<uint64_t>(n);
        l.bits = 27;
        l.width = width;
        l.collisions = l.collisions_high32 = 107882641;
        l.neighbour_collisions = l.neighbours_high32 = 107890000;
        l.collisions_full = 1;
        // Until a second reading has found them, the whole values' figures
        // are left out.
        std::vector<std::string> partial = wide;
        std::erase_if(partial, [](const std::string& f) { return f.ends_with("_full"); });
        std::vector<std::string> names;
        for (const judged& j : judge(l)) names.push_back(j.figure);
        EXPECT_EQ(names, partial) << width;
        l.full_known = true;
        const std::vector<judged> figures = judge(l);
        ASSERT_EQ(figures.size(), wide.size()) << width;
        for (size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(figures[i].figure, wide[i]) << width;
        // The high 32 bits have the law of the low 32.
        for (const char* which : {"collisions", "neighbours"}) {
            const judged& low = figure(figures, which);
            const judged& high = figure(figures, std::string(which) + "_high32");
            EXPECT_EQ(high.measured, low.measured);
            EXPECT_EQ(high.expected, low.expected);
            EXPECT_EQ(high.surprise, low.surprise);
        }
        // One repeat of the whole value among n keys in 2^W cells: expected
        // n(n-1)/2^(W+1), p = 1 - P(none), one-sided.
        const double cells = std::ldexp(1.0, width), mean = n * (n - 1) / (2 * cells);
        const double none = -(mean + n * (n - 1) * (2 * n - 1) / (12 * cells * cells));
        const judged& full = figure(figures, "collisions_full");
        EXPECT_NEAR(full.expected, mean, 1e-9 * mean) << width;
        EXPECT_TRUE(full.one_sided) << width;
        EXPECT_NEAR(full.surprise, -std::log2(-std::expm1(none)), 1e-6) << width;
        const judged& xors = figure(figures, "neighbours_full");
        EXPECT_EQ(xors.measured, 0);
        EXPECT_EQ(xors.p, 1);
    }
    // The case of a 64-bit hash at a billion keys: one full collision is p = 0.027.
    look l;
    l.tours = 1000000000;
    l.width = 64;
    l.collisions_full = 1;
    l.full_known = true;
    EXPECT_NEAR(figure(judge(l), "collisions_full").p, 0.0267, 1e-4);
    EXPECT_EQ(judge_full(l).front().surprise, figure(judge(l), "collisions_full").surprise);
}

TEST(judge, histogram_statistic_averages_its_degrees_of_freedom_on_ideal_tables)
{
    // Tables thrown by a seeded generator, with both the keys and the slots
    // fixed: the mean of G over them is its expectation, cells - 2, within
    // three standard errors sqrt(2 df / tables); cells - 1 would be 7 to 16
    // of them off.
    struct size {
        int bits;
        uint64_t n;
    };
    constexpr int tables = 2000;
    for (const size z : {size{10, 2048}, size{10, 30720}}) {
        std::mt19937_64 random(static_cast<uint64_t>(z.n));
        const size_t m = size_t{1} << z.bits;
        std::vector<uint32_t> slots(m);
        double sum = 0, freedom = -1;
        for (int t = 0; t < tables; ++t) {
            std::fill(slots.begin(), slots.end(), 0);
            for (uint64_t i = 0; i < z.n; ++i) ++slots[random() & (m - 1)];
            look l;
            l.tours = z.n;
            l.bits = z.bits;
            l.histogram_low.assign(*std::max_element(slots.begin(), slots.end()) + 1, 0);
            for (uint32_t c : slots) ++l.histogram_low[c];
            const std::vector<judged> figures = judge(l);
            const judged& j = figure(figures, "chi2_low");
            ASSERT_TRUE(j.applicable);
            if (freedom < 0) freedom = j.expected;
            sum += j.measured;
        }
        const double mean = sum / tables, error = std::sqrt(2 * freedom / tables);
        EXPECT_GE(freedom, 4);
        EXPECT_NEAR(mean, freedom, 3 * error) << z.n << " keys, " << freedom + 2 << " cells";
    }
}

TEST(judge, edge_inputs_give_finite_figures_and_valid_p_values)
{
    struct row {
        const char* name;
        look l;
        const char* figure;
        bool applicable;
        double p_low, p_high;
    };
    auto make = [](uint64_t tours, int bits, uint64_t max, uint64_t at_max, uint64_t free,
                   std::vector<uint64_t> histogram = {}) {
        look l;
        l.tours = tours;
        l.bits = bits;
        l.max_low = l.max_high = max;
        l.at_max_low = l.at_max_high = at_max;
        l.free_low = l.free_high = free;
        l.histogram_low = l.histogram_high = std::move(histogram);
        l.collisions = l.neighbour_collisions = tours / 2;
        return l;
    };
    // Each row also names one figure and the range its p-value must be in
    // (and whether it applies at all).
    const std::vector<row> rows = {
        {"no key", make(0, 8, 0, 256, 256), "max_low", false, 1, 1},
        {"one key", make(1, 8, 1, 1, 255), "free_low", true, 1, 1},
        {"one key: no XOR yet", make(1, 8, 1, 1, 255), "neighbours", false, 1, 1},
        {"one key, 2^30 slots", make(1, 30, 1, 1, (1u << 30) - 1), "max_high", true, 1, 1},
        {"full table, no free slot", make(4096, 8, 30, 1, 0), "free_low", true, 0.99, 1},
        {"no free slot, 4.7 expected", make(1024, 8, 12, 1, 0), "free_low", true, 1e-3, 0.05},
        {"no free slot, 35 expected", make(512, 8, 9, 1, 0), "free_high", true, 1e-300, 1e-15},
        // All ten keys in one slot: 256 (1/256)^10 = 2^-72.
        {"every key in one slot", make(10, 8, 1, 10, 255), "free_low", true, 0x1p-72 * (1 - 1e-12),
         0x1p-72 * (1 + 1e-12)},
        {"more free slots than the table", make(10, 8, 1, 10, 256), "free_low", true, 0, 0},
        {"fewer free slots than keys allow", make(10, 8, 1, 10, 200), "free_high", true, 0, 0},
        {"deepest count above the keys", make(1000, 10, uint64_t{1} << 60, 1, 1000), "max_low", true, 0, 0},
        {"deepest count zero", make(1000, 10, 0, 1024, 1024), "max_low", true, 0, 0},
        {"deepest count below the mean", make(4096, 8, 15, 256, 0), "max_high", true, 0, 0},
        {"no slot at the deepest count", make(1000, 10, 5, 0, 400), "max_low", true, 1e-4, 1},
        {"more slots at it than the table", make(1000, 10, 5, 5000, 400), "max_low", true, 0, 0},
        {"32 bits", make(100000, 32, 2, 1, 4294867296ULL), "max_low", true, 0.5, 1},
        {"bits out of range", make(1000, 40, 1, 1000, 0), "free_low", true, 0, 1},
        {"bits zero", make(1000, 0, 1000, 1, 0), "max_low", true, 0, 1},
        {"histogram of one entry", make(4096, 8, 30, 1, 0, {256}), "chi2_low", true, 1, 1},
        {"histogram of zeros", make(4096, 8, 30, 1, 0, std::vector<uint64_t>(40, 0)), "chi2_low", true, 0, 1e-100},
        {"every slot at the mean",
         make(4096, 8, 16, 256, 0,
              [] {
                  std::vector<uint64_t> h(17, 0);
                  h[16] = 256;
                  return h;
              }()),
         "chi2_high", true, 0, 1e-50},
        {"sparse table: no histogram figure", make(100, 8, 2, 10, 170, {170, 72, 14}), "chi2_low", false, 1, 1},
        {"all keys", make(~uint64_t{0}, 27, ~uint64_t{0}, 1, 0), "max_low", true, 0, 1},
    };
    for (const row& r : rows) {
        const std::vector<judged> figures = judge(r.l);
        ASSERT_EQ(figures.size(), all_figures.size()) << r.name;
        for (size_t i = 0; i < figures.size(); ++i) {
            const judged& j = figures[i];
            EXPECT_EQ(j.figure, all_figures[i]) << r.name;
            EXPECT_TRUE(std::isfinite(j.measured) && std::isfinite(j.expected)) << r.name << ": " << j.figure;
            // p is the double of 2^-surprise: 0 where that underflows, and
            // for a value no table can give (the largest surprise).
            EXPECT_TRUE(j.p >= 0 && j.p <= 1) << r.name << ": " << j.figure << " p " << j.p;
            EXPECT_TRUE(std::isfinite(j.surprise) && j.surprise >= 0) << r.name << ": " << j.figure;
            if (j.p >= std::numeric_limits<double>::min()) {
                EXPECT_NEAR(j.surprise, -std::log2(j.p), 1e-12 * std::max(1.0, j.surprise))
                    << r.name << ": " << j.figure;
            } else {
                EXPECT_GT(j.surprise, 1000) << r.name << ": " << j.figure;
            }
        }
        const judged& j = figure(figures, r.figure);
        EXPECT_EQ(j.applicable, r.applicable) << r.name;
        EXPECT_TRUE(j.p >= r.p_low && j.p <= r.p_high) << r.name << ": " << r.figure << " p " << j.p;
    }
}
TEST(judge, full_size_tables_judge_their_expectation_as_ideal_and_ten_deviations_as_not)
{
    // The lab's own sizes: 2^27 slots and up to ten billion keys, where the
    // laws' precision is tested hardest. Figures at their expectation have
    // large p-values; ten standard deviations off, tiny ones.
    const double m = 134217728.0, values = 4294967296.0;
    for (double n : {1e6, 1e8, 1e9, 1e10}) {
        const occupancy slots = occupancy_law(n, m), full = occupancy_law(n, values);
        const occupancy xors = occupancy_law(n - 1, values);
        look l;
        l.tours = static_cast<uint64_t>(n);
        l.bits = 27;
        l.free_low = l.free_high = static_cast<uint64_t>(std::llround(slots.free));
        l.collisions = static_cast<uint64_t>(std::llround(full.excess));
        l.neighbour_collisions = static_cast<uint64_t>(std::llround(xors.excess));
        const boost::math::binomial_distribution<double> slot(n, 1 / m);
        for (double k = 0; m * pdf(slot, k) >= 0.5 || k < n / m; ++k)
            l.histogram_low.push_back(static_cast<uint64_t>(std::llround(m * pdf(slot, k))));
        l.histogram_high = l.histogram_low;
        // The deepest count expected, held by as many slots as expected.
        l.max_low = l.max_high = static_cast<uint64_t>(std::llround(figure(judge(l), "max_low").expected));
        l.at_max_low = l.at_max_high =
            std::max<uint64_t>(1, std::llround(m * pdf(slot, static_cast<double>(l.max_low))));
        const std::string where = std::to_string(n) + " keys";
        for (const judged& j : judge(l)) {
            const bool deepest = j.figure == "max_low" || j.figure == "max_high";
            if (j.applicable) {
                EXPECT_GT(j.p, deepest ? 0.05 : 0.5) << where << ": " << j.figure;
            }
        }

        const double deviation = std::sqrt(slots.variance), full_deviation = std::sqrt(full.variance);
        l.free_low = static_cast<uint64_t>(std::llround(slots.free + 10 * deviation + 1));
        l.free_high = static_cast<uint64_t>(std::max(0.0, std::round(slots.free - 10 * deviation - 1)));
        l.collisions = static_cast<uint64_t>(std::llround(full.excess + 10 * full_deviation + 1));
        const std::vector<judged> off = judge(l);
        EXPECT_LT(figure(off, "free_low").p, 1e-15) << where;
        EXPECT_LT(figure(off, "collisions").p, 1e-15) << where;
        if (slots.free > 100 * deviation) {
            EXPECT_LT(figure(off, "free_high").p, 1e-15) << where;
        }
    }
}

// ---------------------------------------------------------------------------
// The verdict's correction.

namespace {

// Looks at 100, 200, ..., 1000 tours, each with figures "a" and "b" at p = 1
// and "c" not applicable, but for the p-values set.
struct schedule {
    std::vector<std::vector<judged>> looks;
    std::vector<uint64_t> tours;
    schedule()
    {
        for (uint64_t t = 100; t <= 1000; t += 100) {
            looks.push_back({{"a", 0, 0, 1, true}, {"b", 0, 0, 1, true}, {"c", 0, 0, 1e-9, false}});
            tours.push_back(t);
        }
    }
    schedule& set(uint64_t at, size_t figure, double p) { return set_surprise(at, figure, -std::log2(p)); }
    schedule& set_surprise(uint64_t at, size_t figure, double bits)
    {
        judged& j = looks[at / 100 - 1][figure];
        j.surprise = bits;
        j.p = std::exp2(-bits);
        return *this;
    }
};

}  // namespace

TEST(decide, corrects_for_the_checkpoints_and_their_figures)
{
    // The checkpoints are 1000, 500, 200 and 100 tours: four, with two
    // figures applicable at each, so each p-value there counts 8 / 0.9
    // times. The six looks between them have twelve figures, which share the
    // last tenth of the level: each p-value counts 120 times.
    constexpr double checkpoint = 8 / 0.9, between = 120;
    struct row {
        const char* name;
        schedule s;
        bool distinguishable;
        const char* figure;
        double p;
        uint64_t at;
    };
    const std::vector<row> rows = {
        {"nothing off", schedule(), false, "a", 1, 100},
        {"last look", schedule().set(1000, 1, 1e-3), true, "b", 1e-3 * checkpoint, 1000},
        {"just above the level", schedule().set(1000, 1, 1.2e-3), false, "b", 1.2e-3 * checkpoint, 1000},
        {"first look", schedule().set(100, 0, 1e-4), true, "a", 1e-4 * checkpoint, 100},
        {"the smallest wins", schedule().set(200, 0, 1e-4).set(500, 1, 1e-6), true, "b", 1e-6 * checkpoint, 500},
        {"ties: the earliest look", schedule().set(200, 0, 1e-6).set(1000, 1, 1e-6), true, "a", 1e-6 * checkpoint, 200},
        {"ties: the first figure", schedule().set(500, 1, 1e-6).set(500, 0, 1e-6), true, "a", 1e-6 * checkpoint, 500},
        {"between checkpoints", schedule().set(300, 0, 1e-5), true, "a", 1e-5 * between, 300},
        {"between checkpoints, weaker", schedule().set(300, 0, 1e-3), false, "a", 1e-3 * between, 300},
        {"a look between beats a weaker checkpoint", schedule().set(300, 0, 1e-5).set(200, 1, 1e-3), true, "a",
         1e-5 * between, 300},
        {"not applicable", schedule().set(1000, 2, 1e-300), false, "a", 1, 100},
    };
    for (const row& r : rows) {
        const verdict v = decide(r.s.looks, r.s.tours, 0.01);
        EXPECT_EQ(v.distinguishable, r.distinguishable) << r.name;
        EXPECT_EQ(v.figure, r.figure) << r.name;
        EXPECT_NEAR(v.p, r.p, r.p * 1e-12) << r.name;
        EXPECT_EQ(v.at_tours, r.at) << r.name;
        // The named figure's own p-value at that look, before the correction.
        const judged& named = r.s.looks[r.at / 100 - 1][r.figure[0] - 'a'];
        EXPECT_EQ(v.raw_p, named.p) << r.name;
        EXPECT_EQ(v.raw_surprise, named.surprise) << r.name;
    }
}

// A hash that passes is named by its most extreme figure of its own, the
// smallest p-value before the correction, even where another's corrected
// p-value is smaller (a checkpoint's correction is the lighter).
TEST(decide, a_hash_that_passes_names_its_smallest_raw_p)
{
    schedule s;
    s.set(1000, 1, 2e-3).set(300, 0, 5e-4);
    s.looks[2][0].measured = 7;
    s.looks[2][0].expected = 5;
    const verdict v = decide(s.looks, s.tours, 0.01);
    EXPECT_FALSE(v.distinguishable);
    EXPECT_EQ(v.figure, "a");
    EXPECT_EQ(v.at_tours, 300u);
    EXPECT_EQ(v.raw_p, 5e-4);
    EXPECT_NEAR(v.p, 5e-4 * 120, 1e-15);
    EXPECT_EQ(v.measured, 7);
    EXPECT_EQ(v.expected, 5);
    // Once the checkpoint's figure flags the hash, it decides.
    s.set(1000, 1, 1e-3);
    const verdict w = decide(s.looks, s.tours, 0.01);
    EXPECT_TRUE(w.distinguishable);
    EXPECT_EQ(w.figure, "b");
    EXPECT_EQ(w.raw_p, 1e-3);
}

TEST(effect_text, says_how_far_off_and_what_the_figure_counts)
{
    const struct {
        const char* figure;
        double measured, expected;
        const char* text;
    } rows[] = {
        {"neighbours", 100.03, 100, "+0.03% XOR repeats"},
        {"free_low", 87.5, 100, "-12.5% free slots (low bits)"},
        {"collisions_high32", 200, 100, "+100% value repeats (high 32 bits)"},
        {"neighbours", 1794 * 4.65588 + 465.588, 465.588, "+1794% XOR repeats"},
        {"collisions_full", 3, 0, "3 whole-value repeats where none are expected"},
        {"chi2_low", 10, 10, "+0% G of the slot counts (low bits)"},
        {"a_figure_of_its_own", 2, 1, "+100% a_figure_of_its_own"},
    };
    for (const auto& r : rows) EXPECT_EQ(effect_text(r.figure, r.measured, r.expected), r.text) << r.figure;
    // A spectrum's figure at its width.
    EXPECT_EQ(effect_text("spectrum_top_wide", 9, 0.45, 40), "+1900% repeats of the top 40 bits");
    EXPECT_EQ(effect_text("spectrum_xors_bottom", 50, 100, 24), "-50% XOR repeats of the bottom 24 bits");
}

// The table of figures is the list judge draws its names from: a wide look
// with its second reading and every family of the spectrum gives each figure
// once, in the table's order, and a 32-bit look the table's "every" ones.
TEST(figure_table, is_every_figure_judge_gives_in_its_order)
{
    look l;
    l.tours = 100000;
    l.bits = 16;
    l.width = 128;
    l.full_known = true;
    l.window_samples = l.tours / WINDOW_EVERY;
    for (int f = 0; f < FAMILIES; ++f) {
        l.spectrum[f].assign(SPECTRUM_WIDTHS, 0);
        l.wide_spectrum[f].assign(wide_widths(l.width).size(), 0);
    }
    const std::span<const figure_info> table = figure_table();
    std::vector<std::string> listed, every;
    for (const figure_info& f : table) {
        listed.push_back(f.name);
        if (f.scope == figure_scope::every) every.push_back(f.name);
        EXPECT_EQ(find_figure(f.name), &f) << f.name;
        EXPECT_EQ(&figure_of(f.id), &f) << f.name;
    }
    std::vector<std::string> given;
    for (const judged& j : judge(l)) given.push_back(j.figure);
    EXPECT_EQ(given, listed);
    l.width = 32;
    l.full_known = false;
    for (auto& s : l.wide_spectrum) s.clear();
    given.clear();
    for (const judged& j : judge(l)) given.push_back(j.figure);
    EXPECT_EQ(given, every);
    EXPECT_EQ(find_figure("max"), nullptr);
    // Each family's figure, to 32 bits and above, and at each width.
    for (int f = 0; f < FAMILIES; ++f)
        for (const bool wide : {false, true}) {
            const std::string name = std::string("spectrum_") + family_name(f) + (wide ? "_wide" : "");
            EXPECT_EQ(figure_of(spectrum_figure(f, wide)).name, name);
            l.width = 128;
            l.wide_spectrum[f].assign(wide_widths(l.width).size(), 0);
            for (const judged& j : judge_widths(l, f, wide)) EXPECT_EQ(j.figure, name);
        }
}

// What the table says of a figure is what judge does with it: an upper tail
// alone where it says one side, and the XORs' figures only from two tours.
TEST(figure_table, says_how_judge_takes_each_figure)
{
    look l;
    l.bits = 8;
    l.width = 128;
    l.full_known = true;
    for (int f = 0; f < FAMILIES; ++f) {
        l.spectrum[f].assign(SPECTRUM_WIDTHS, 0);
        l.wide_spectrum[f].assign(wide_widths(l.width).size(), 0);
    }
    for (const uint64_t tours : {uint64_t{1}, uint64_t{100000}}) {
        l.tours = tours;
        l.window_samples = tours / WINDOW_EVERY;
        l.free_low = l.free_high = tours == 1 ? 255 : 0;
        l.max_low = l.max_high = tours == 1 ? 1 : 420;
        l.at_max_low = l.at_max_high = 1;
        // 96 slots of 390 keys and 160 of 391 at 100,000 tours.
        l.histogram_low = l.histogram_high = tours == 1 ? std::vector<uint64_t>{255, 1} : std::vector<uint64_t>(392);
        if (tours > 1) {
            l.histogram_low[390] = l.histogram_high[390] = 96;
            l.histogram_low[391] = l.histogram_high[391] = 160;
        }
        for (const judged& j : judge(l)) {
            const figure_info* f = find_figure(j.figure);
            ASSERT_NE(f, nullptr) << j.figure;
            EXPECT_EQ(f->of_xors,
                      j.figure.find("neighbours") != std::string::npos || j.figure.find("xors") != std::string::npos)
                << j.figure;
            if (f->sides == figure_sides::one && j.applicable) {
                EXPECT_TRUE(j.one_sided) << j.figure;
            }
            // At one tour the XORs' figures are not judged, and every figure
            // of the values is but those that need more keys than one: the
            // histogram's and the windows'.
            if (tours == 1 && f->of_xors) {
                EXPECT_FALSE(j.applicable) << j.figure;
            } else if (tours == 1 && f->law != figure_law::g_test && f->law != figure_law::worst_window) {
                EXPECT_TRUE(j.applicable) << j.figure;
            }
        }
    }
    // The two-sided figures take both tails where the lower one can be
    // reached: a table far too even at many keys a slot.
    l.tours = 100000;
    l.free_low = 0;
    l.max_low = l.max_high = 391;  // the least the deepest slot can hold
    l.at_max_low = l.at_max_high = 160;
    for (const char* name : {"max_low", "max_high"}) {
        EXPECT_FALSE(figure(judge(l), name).one_sided) << name;
        EXPECT_EQ(find_figure(name)->sides, figure_sides::two) << name;
    }
    EXPECT_TRUE(figure(judge(l), "chi2_low").applicable);
}

// Each width of a family is judged as the 32-bit repeats are, n keys into
// 2^w cells; the family is its worst width, its p-value multiplied by the
// widths judged.
TEST(judge, a_spectrum_family_is_its_worst_width_corrected_for_the_widths)
{
    look l;
    l.tours = 1000000;
    l.bits = 16;
    for (int f = 0; f < FAMILIES; ++f)
        for (int w = SPECTRUM_LEAST; w <= 32; ++w)
            l.spectrum[f].push_back(static_cast<uint64_t>(std::llround(
                occupancy_law(static_cast<double>(l.tours) - (f >= XORS_TOP), std::ldexp(1.0, w)).excess)));
    // The top bits repeat 5% too often at 24 bits.
    l.spectrum[VALUES_TOP][24 - SPECTRUM_LEAST] = l.spectrum[VALUES_TOP][24 - SPECTRUM_LEAST] * 105 / 100;
    l.collisions = l.spectrum[VALUES_BOTTOM].back();
    const std::vector<judged> widths = judge_widths(l, VALUES_TOP, false);
    ASSERT_EQ(widths.size(), static_cast<size_t>(SPECTRUM_WIDTHS));
    EXPECT_EQ(widths.front().width, SPECTRUM_LEAST);
    EXPECT_EQ(widths.back().width, 32);
    const std::vector<judged> all = judge(l);
    const auto figure = [&](const std::string& name) {
        const auto it = std::find_if(all.begin(), all.end(), [&](const judged& j) { return j.figure == name; });
        EXPECT_NE(it, all.end()) << name;
        return it == all.end() ? judged{} : *it;
    };
    // Its 32-bit point is the collisions figure.
    const judged at_32 = judge_widths(l, VALUES_BOTTOM, false).back();
    EXPECT_EQ(at_32.measured, figure("collisions").measured);
    EXPECT_DOUBLE_EQ(at_32.surprise, figure("collisions").surprise);
    const judged top = figure("spectrum_top");
    EXPECT_EQ(top.width, 24);
    EXPECT_GT(widths[24 - SPECTRUM_LEAST].surprise, 20);
    EXPECT_NEAR(top.surprise, widths[24 - SPECTRUM_LEAST].surprise - std::log2(SPECTRUM_WIDTHS), 1e-9);
    // Every width as expected: no width stands out.
    EXPECT_LT(figure("spectrum_bottom").surprise, 1);
}

TEST(decide, corrects_in_logs_beyond_the_smallest_double)
{
    // 5000 bits of surprise at the last look: p underflows, its corrected
    // surprise does not.
    schedule s;
    s.set_surprise(1000, 0, 5000);
    const verdict v = decide(s.looks, s.tours, 0.01);
    EXPECT_TRUE(v.distinguishable);
    EXPECT_NEAR(v.surprise, 5000 - std::log2(8 / 0.9), 1e-9);
    EXPECT_EQ(v.p, 0);
    EXPECT_EQ(v.figure, "a");
    // Two figures far beyond the smallest double are told apart.
    s.set_surprise(500, 1, 5001);
    EXPECT_EQ(decide(s.looks, s.tours, 0.01).figure, "b");
    EXPECT_EQ(decide(s.looks, s.tours, 0.01).at_tours, 500u);
}

TEST(decide, names_the_figure_that_stood_out_even_when_nothing_did)
{
    // Every corrected p-value is 1 in each row; the figure named is the one
    // with the smallest p-value of its own, not the first listed.
    struct row {
        const char* name;
        schedule s;
        const char* figure;
        uint64_t at;
    };
    const std::vector<row> rows = {
        {"the second figure", schedule().set(100, 1, 0.5), "b", 100},
        {"a later look", schedule().set(100, 0, 0.5).set(700, 1, 0.2), "b", 700},
        {"a look between before a checkpoint", schedule().set(300, 0, 0.03).set(500, 1, 0.2), "a", 300},
    };
    for (const row& r : rows) {
        const verdict v = decide(r.s.looks, r.s.tours, 0.01);
        EXPECT_FALSE(v.distinguishable) << r.name;
        EXPECT_EQ(v.p, 1) << r.name;
        EXPECT_EQ(v.figure, r.figure) << r.name;
        EXPECT_EQ(v.at_tours, r.at) << r.name;
        EXPECT_EQ(v.first_flag_tours, 0u) << r.name;
    }
}

TEST(decide, tells_the_first_look_that_flags_the_hash)
{
    // Checkpoints count 8/0.9, looks between them 120: at level 0.01, a p
    // below 1.125e-3 flags at a checkpoint, below 8.3e-5 between.
    struct row {
        const char* name;
        schedule s;
        uint64_t first, at;
    };
    const std::vector<row> rows = {
        {"never", schedule().set(300, 0, 1e-4).set(1000, 1, 2e-3), 0, 300},
        {"the last look alone", schedule().set(1000, 1, 1e-3), 1000, 1000},
        {"a look between, before the deciding one", schedule().set(300, 0, 5e-5).set(1000, 1, 1e-9), 300, 1000},
        {"a checkpoint after a weaker look between", schedule().set(300, 0, 1e-4).set(500, 1, 1e-3), 500, 500},
        {"the first look", schedule().set(100, 0, 1e-4).set(200, 0, 1e-8), 100, 200},
    };
    for (const row& r : rows) {
        const verdict v = decide(r.s.looks, r.s.tours, 0.01);
        EXPECT_EQ(v.first_flag_tours, r.first) << r.name;
        EXPECT_EQ(v.distinguishable, r.first != 0) << r.name;
        EXPECT_EQ(v.at_tours, r.at) << r.name;
    }
}

TEST(decide, takes_the_looks_in_any_order_and_skips_those_with_nothing_to_judge)
{
    schedule s;
    s.set(1000, 0, 1e-3);
    std::reverse(s.looks.begin(), s.looks.end());
    std::reverse(s.tours.begin(), s.tours.end());
    verdict v = decide(s.looks, s.tours, 0.01);
    EXPECT_TRUE(v.distinguishable);
    EXPECT_EQ(v.at_tours, 1000u);
    EXPECT_NEAR(v.p, 1e-3 * 8 / 0.9, 1e-15);

    // With the look at 500 judging nothing, 400 takes its place: still four
    // checkpoints, and ten figures between them.
    for (judged& j : s.looks[s.looks.size() - 5]) j.applicable = false;
    s.looks[s.looks.size() - 3][1].p = 1e-5;  // at 300
    s.looks[s.looks.size() - 3][1].surprise = -std::log2(1e-5);
    v = decide(s.looks, s.tours, 0.01);
    EXPECT_NEAR(v.p, 1e-5 * 100, 1e-15);
    EXPECT_EQ(v.at_tours, 300u);

    // A single look is the only checkpoint, and has the whole level.
    v = decide({s.looks[0]}, {s.tours[0]}, 0.01);
    EXPECT_NEAR(v.p, 1e-3 * 2, 1e-15);

    EXPECT_FALSE(decide({}, {}, 0.01).distinguishable);
    EXPECT_EQ(decide({}, {}, 0.01).p, 1);
    EXPECT_FALSE(decide(s.looks, {}, 0.01).distinguishable);  // no tours: no look to judge
}

// ---------------------------------------------------------------------------
// An ideal hash: each figure's p-value is valid, and the verdict flags it at
// no more than the level.

namespace {

// Many small runs of a stand-in ideal hash (a strong mix under a different
// seed each run): 4096 keys in tables of 2^8, 2^10 and 2^12 slots, a look
// every 64 keys.
struct ideal_runs {
    static constexpr uint64_t runs = 4000, keys = 4096, every = 64;
    std::vector<run> all;
    ideal_runs()
    {
        for (uint64_t r = 0; r < runs; ++r) {
            const uint64_t seed = splitmix64(r + 0x1234);
            all.push_back(simulate(8 + 2 * static_cast<int>(r % 3), keys, every, [seed](uint64_t i) {
                return static_cast<uint32_t>(splitmix64(seed ^ (i * 0xd1342543de82ef95ULL)));
            }));
        }
    }
};

}  // namespace

// One test, so that the runs are simulated once.
TEST(ideal_hash, each_figure_and_the_verdict_keep_to_their_levels)
{
    const ideal_runs ideal;
    // At 512 keys (sparse tables, judged by their excess keys) and at the end
    // (judged by their free slots). The full-width figures expect 0.002 or
    // fewer collisions here: their law is all in its first steps, so only the
    // upper bound can be asked of them.
    const std::vector<std::string> discrete = {"collisions", "neighbours"};
    for (size_t at : {size_t{3}, ideal_runs::keys / ideal_runs::every - 1}) {
        for (const std::string& name : all_figures) {
            for (double x : {0.01, 0.05, 0.2}) {
                uint64_t below = 0, judged_looks = 0;
                for (const run& r : ideal.all) {
                    const judged& j = figure(r.looks[at], name);
                    if (!j.applicable) continue;
                    ++judged_looks;
                    below += j.p <= x;
                }
                if (judged_looks == 0) continue;
                const std::string where = name + " at " + std::to_string(ideal.all[0].tours[at]) + " keys, " +
                                          std::to_string(below) + " of " + std::to_string(judged_looks) + " below " +
                                          std::to_string(x);
                EXPECT_LE(below, upper_bound(judged_looks, x)) << where;
                if (std::find(discrete.begin(), discrete.end(), name) == discrete.end()) {
                    EXPECT_GE(below, lower_bound(judged_looks, x / 4)) << where;
                }
            }
        }
    }

    // The verdict over all the looks of a run.
    // Measured with these seeds: 18, 67 and 291 of the 4000 runs (0.45%, 1.7%
    // and 7.3%; 14, 53 and 212 before the laws were exact and the figures
    // that cannot be too even one-sided); the correction is conservative,
    // mostly where the figures of a look move together.
    for (double level : {0.01, 0.05, 0.2}) {
        uint64_t flagged = 0;
        for (const run& r : ideal.all) flagged += decide(r.looks, r.tours, level).distinguishable;
        const std::string where = std::to_string(flagged) + " flagged at level " + std::to_string(level);
        EXPECT_LE(flagged, upper_bound(ideal.all.size(), level)) << where;
        EXPECT_GE(flagged, lower_bound(ideal.all.size(), level / 4)) << where;
    }
}

// ---------------------------------------------------------------------------
// Weak hashes, each caught by the figure made to catch it.

namespace {

// Keys shaped like the lab's: tours written as 64 squares of two characters
// ("a1".."h8"), in an order where consecutive keys differ only in their last
// squares (the permutations of the last seven squares, in order).
std::vector<std::string> tour_like_keys(uint64_t count)
{
    std::array<int, 64> squares{};
    std::iota(squares.begin(), squares.end(), 0);
    std::shuffle(squares.begin(), squares.end(), std::mt19937_64(7));
    std::sort(squares.end() - 7, squares.end());
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < count; ++i) {
        std::string text;
        for (int s : squares) {
            text += static_cast<char>('a' + s % 8);
            text += static_cast<char>('1' + s / 8);
        }
        keys.push_back(text);
        std::next_permutation(squares.end() - 7, squares.end());
    }
    return keys;
}

// Texts of 128 random characters of the same alphabet: not tours, so that
// the sum of their bytes varies.
std::vector<std::string> random_texts(uint64_t count)
{
    std::mt19937_64 random(11);
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < count; ++i) {
        std::string text;
        for (int j = 0; j < 64; ++j) {
            text += static_cast<char>('a' + random() % 8);
            text += static_cast<char>('1' + random() % 8);
        }
        keys.push_back(text);
    }
    return keys;
}

// A strong mix of the whole key, 8 bytes at a time: a good hash.
uint32_t good(const std::string& key)
{
    uint64_t h = 0x2545f4914f6cdd1dULL ^ key.size();
    for (size_t i = 0; i < key.size(); i += 8) {
        uint64_t word = 0;
        for (size_t j = i; j < std::min(key.size(), i + 8); ++j)
            word |= uint64_t{static_cast<uint8_t>(key[j])} << 8 * (j - i);
        h = splitmix64(h ^ word);
    }
    return static_cast<uint32_t>(h);
}

uint32_t byte_sum(const std::string& key)
{
    uint32_t sum = 0;
    for (char c : key) sum += static_cast<uint8_t>(c);
    return sum;
}

// Linear over GF(2), as a CRC is: each key bit flips a fixed random word, so
// the XOR of two values depends only on the XOR of their keys.
uint32_t linear(const std::string& key)
{
    static const std::vector<uint32_t> words = [] {
        std::mt19937 random(5);
        std::vector<uint32_t> w(128 * 8);
        for (uint32_t& x : w) x = static_cast<uint32_t>(random());
        return w;
    }();
    uint32_t h = 0;
    for (size_t i = 0; i < key.size() && i < 128; ++i)
        for (int b = 0; b < 8; ++b)
            if ((static_cast<uint8_t>(key[i]) >> b) & 1) h ^= words[8 * i + b];
    return h;
}

struct weak_case {
    std::string name;
    bool tour_keys;
    std::function<uint32_t(const std::string&)> hash;
    std::vector<std::string> catching;  // figures that must each flag it alone
    std::vector<std::string> deciding;  // figures the verdict may name
    std::vector<std::string> blind;     // figures that must not flag it
};

}  // namespace

TEST(weak_hash, is_flagged_by_the_figure_that_should_catch_it)
{
    constexpr uint64_t keys = 4096, every = 128;
    constexpr int bits = 10;
    const std::vector<std::string> tours = tour_like_keys(keys), texts = random_texts(keys);
    const std::vector<std::string> low = {"max_low", "free_low", "chi2_low"};
    const std::vector<std::string> high = {"max_high", "free_high", "chi2_high"};
    const std::vector<std::string> slots = {"max_low", "free_low", "max_high", "free_high"};
    auto first_half = [](const std::string& k) { return good(k.substr(0, 64)); };
    const std::vector<weak_case> cases = {
        {"good hash", true, good, {}, {}, all_figures},
        // Its values span a few hundred numbers below 2^14: the slots catch it,
        // and its values' repeats stand out even more.
        {"sum of the bytes",
         false,
         byte_sum,
         slots,
         {"max_low", "free_low", "max_high", "free_high", "collisions", "neighbours"},
         {}},
        // Constant over these keys, which share their first half: every figure
        // is at its floor, and the first one listed names it.
        {"first 64 bytes only", true, first_half, {"collisions", "neighbours"}, all_figures, {}},
        {"low bits constant", true, [](const std::string& k) { return good(k) << 12; }, low, low, high},
        {"high bits constant", true, [](const std::string& k) { return good(k) >> 12; }, high, high, low},
        // Its values are as good as any in the slots; the repeated differences betray it.
        {"linear",
         true,
         linear,
         {"neighbours"},
         {"neighbours"},
         {"max_low", "free_low", "max_high", "free_high", "chi2_low", "chi2_high"}},
    };
    for (const weak_case& c : cases) {
        const std::vector<std::string>& key = c.tour_keys ? tours : texts;
        const run r = simulate(bits, keys, every, [&](uint64_t i) { return c.hash(key[i]); });
        const verdict v = decide(r.looks, r.tours, 0.01);
        EXPECT_EQ(v.distinguishable, !c.catching.empty()) << c.name;
        if (v.distinguishable) {
            EXPECT_NE(std::find(c.deciding.begin(), c.deciding.end(), v.figure), c.deciding.end())
                << c.name << " decided by " << v.figure;
        }
        for (const std::string& name : c.catching)
            EXPECT_LT(figure(r.looks.back(), name).p, 1e-10) << c.name << ": " << name;
        for (const std::string& name : c.blind)
            EXPECT_GT(figure(r.looks.back(), name).p, 1e-3) << c.name << ": " << name;
    }
}
