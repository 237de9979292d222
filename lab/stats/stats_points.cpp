// Reads lines "law parameters..." on standard input and prints, for each,
// -log2 of the tail named (the surprise), or the value for expected_max and
// normal_upper_inverse:
// the laws of laws.h, for a test that holds them against an independent
// computation.
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "laws.h"

namespace {

// One entry of the table: how many numbers a line must carry after the name, and the function they
// go to. The lambdas index their vector unchecked, so main compares the count before it calls one.
struct law {
    size_t arguments;
    std::function<double(const std::vector<double>&)> log_tail;
};

// The map is built on the first call and lives until the program ends, so iterators taken through
// separate calls in main belong to the same map and can be compared.
const std::map<std::string, law>& known()
{
    using a = const std::vector<double>&;
    static const std::map<std::string, law> laws = {
        {"poisson_upper", {2, [](a v) { return laws::poisson_upper(v[0], v[1]); }}},
        {"poisson_lower", {2, [](a v) { return laws::poisson_lower(v[0], v[1]); }}},
        {"binomial_upper", {3, [](a v) { return laws::binomial_upper(v[0], v[1], v[2]); }}},
        {"binomial_lower", {3, [](a v) { return laws::binomial_lower(v[0], v[1], v[2]); }}},
        {"binomial_pmf", {3, [](a v) { return laws::binomial_pmf(v[0], v[1], v[2]); }}},
        {"normal_upper", {1, [](a v) { return laws::normal_upper(v[0]); }}},
        {"normal_lower", {1, [](a v) { return laws::normal_lower(v[0]); }}},
        {"chi2_upper", {2, [](a v) { return laws::chi_squared_upper(v[0], v[1]); }}},
        {"occupied_at_most", {3, [](a v) { return laws::occupied_at_most(v[0], v[1], v[2]); }}},
        {"occupied_at_least", {3, [](a v) { return laws::occupied_at_least(v[0], v[1], v[2]); }}},
        {"max_at_most", {3, [](a v) { return laws::max_at_most(v[0], v[1], v[2]); }}},
        {"max_above", {3, [](a v) { return laws::max_above(v[0], v[1], v[2]); }}},
        {"deepest_upper", {4, [](a v) { return laws::deepest_upper(v[0], v[1], v[2], v[3]); }}},
        {"deepest_lower", {4, [](a v) { return laws::deepest_lower(v[0], v[1], v[2], v[3]); }}},
    };
    return laws;
}

}  // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string name;
        if (!(in >> name)) continue;
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        // This and the next case give plain values, not log tails, so they are printed
        // unconverted. With a wrong count they fall through to the lookup, which has no such name,
        // and the program ends with 2.
        if (name == "expected_max" && v.size() == 2) {
            std::printf("%.17g\n", laws::expected_max(v[0], v[1]));
            continue;
        }
        if (name == "normal_upper_inverse" && v.size() == 1) {
            std::printf("%.17g\n", laws::normal_upper_inverse(v[0]));
            continue;
        }
        const auto it = known().find(name);
        // The test for end() has to come first, since the entry is read right after it.
        if (it == known().end() || v.size() != it->second.arguments) {
            std::fprintf(stderr, "stats_points: cannot read \"%s\"\n", line.c_str());
            return 2;
        }
        // The laws give natural logs: a tail of 1/8 is -2.079, and over -0.693 that prints 3.
        // Seventeen digits let a reader recover the exact double.
        std::printf("%.17g\n", -it->second.log_tail(v) / std::log(2.0));
    }
    // Flushing first makes a failed write of buffered output show in ferror, and so in the exit
    // status.
    std::fflush(stdout);
    return std::ferror(stdout) ? 1 : 0;
}
