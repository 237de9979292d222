// leaptrail_stats: the lab's laws, its judging of a look and its verdict,
// for the analysis command, so that both say the same of the same counts.
// Every tail is its natural logarithm, as in laws.h.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "laws.h"
#include "line_laws.h"
#include "stats.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The figures of Leaptrail's report lines: the deepest slot of the low bits
// with its count of slots, and their free slots.
std::vector<judged> judge_look(uint64_t tours, int bits, uint64_t max_low, uint64_t at_max_low, uint64_t free_low)
{
    // Only these five fields are filled; the rest keep their defaults. That is enough because
    // max_low and free_low are worked out from these alone. judge clamps bits to 1..32, so 40 is
    // judged as a table of 2^32 slots.
    look l;
    l.tours = tours;
    l.bits = bits;
    l.max_low = max_low;
    l.at_max_low = at_max_low;
    l.free_low = free_low;
    std::vector<judged> out;
    // judge computes its whole list and the other figures are dropped by name. Both names are
    // pushed on every call, max_low first, so the result has two entries in that order; at 0 tours
    // both come back with applicable false.
    for (judged& j : judge(l))
        if (j.figure == "max_low" || j.figure == "free_low") out.push_back(std::move(j));
    return out;
}

// Nothing ties p to surprise here, so the caller must keep surprise = -log2 p (p = 0.001 goes with
// about 9.97). decide ranks by surprise alone and only copies p into raw_p.
judged make_judged(std::string name, double measured, double expected, double p, double surprise, bool one_sided,
                   bool applicable)
{
    judged j;
    j.figure = std::move(name);
    j.measured = measured;
    j.expected = expected;
    j.p = p;
    j.surprise = surprise;
    j.one_sided = one_sided;
    j.applicable = applicable;
    return j;
}

// Python's own repr of a float keeps every digit needed to read it back, where a fixed six
// decimals would show a p of 1e-20 as zero. The labels match the constructor's keywords, hence
// name for the field figure.
std::string judged_text(const judged& j)
{
    return "Judged(name='" + j.figure + "', measured=" + py::repr(py::float_(j.measured)).cast<std::string>() +
           ", expected=" + py::repr(py::float_(j.expected)).cast<std::string>() +
           ", p=" + py::repr(py::float_(j.p)).cast<std::string>() +
           ", surprise=" + py::repr(py::float_(j.surprise)).cast<std::string>() +
           ", one_sided=" + (j.one_sided ? "True" : "False") + ", applicable=" + (j.applicable ? "True" : "False") +
           ")";
}

// Counts pass as doubles, so whole numbers above 2^53 may be rounded. Unlike the judge, which
// turns a failed law into a figure that is not applicable, a C++ exception thrown here reaches
// Python as an exception.
void add_laws(py::module_& mod)
{
    mod.def("poisson_upper", &laws::poisson_upper, "mu"_a, "k"_a, "ln P(X >= k), X ~ Poisson(mu)");
    mod.def("poisson_lower", &laws::poisson_lower, "mu"_a, "k"_a, "ln P(X <= k), X ~ Poisson(mu)");
    mod.def("binomial_upper", &laws::binomial_upper, "n"_a, "p"_a, "k"_a, "ln P(X >= k), X ~ Binomial(n, p)");
    mod.def("binomial_lower", &laws::binomial_lower, "n"_a, "p"_a, "k"_a, "ln P(X <= k), X ~ Binomial(n, p)");
    mod.def("binomial_pmf", &laws::binomial_pmf, "n"_a, "p"_a, "k"_a, "ln P(X = k), X ~ Binomial(n, p)");
    mod.def("normal_upper", &laws::normal_upper, "x"_a, "ln P(Z >= x), Z standard normal");
    mod.def("normal_lower", &laws::normal_lower, "x"_a, "ln P(Z <= x), Z standard normal");
    mod.def("normal_upper_inverse", &laws::normal_upper_inverse, "log_p"_a, "the x with ln P(Z >= x) = log_p");
    mod.def("chi2_upper", &laws::chi_squared_upper, "df"_a, "x"_a, "ln P(X >= x), X chi-square with df degrees");
    mod.def("occupied_at_most", &laws::occupied_at_most, "n"_a, "m"_a, "d"_a,
            "ln P(D <= d), D the cells hit by n keys in m cells");
    mod.def("occupied_at_least", &laws::occupied_at_least, "n"_a, "m"_a, "d"_a,
            "ln P(D >= d), D the cells hit by n keys in m cells");
    mod.def("max_at_most", &laws::max_at_most, "n"_a, "m"_a, "c"_a, "ln P(max <= c) of n keys in m cells");
    // The exact complement of max_at_most at the same c, whereas the two occupied tails both
    // include d and so overlap in P(D = d).
    mod.def("max_above", &laws::max_above, "n"_a, "m"_a, "c"_a, "ln P(max > c) of n keys in m cells");
    mod.def("deepest_upper", &laws::deepest_upper, "n"_a, "m"_a, "c"_a, "k"_a,
            "ln [P(max > c) + P(max = c, at least k cells at c)]");
    mod.def("deepest_lower", &laws::deepest_lower, "n"_a, "m"_a, "c"_a, "k"_a,
            "ln [P(max < c) + P(max = c, at most k cells at c)]");
    mod.def("expected_max", &laws::expected_max, "n"_a, "m"_a, "E[max] of n keys in m cells");
}

void add_line_laws(py::module_& mod)
{
    // free_slots is not registered with Python, so three lambdas each hand out one field, and each
    // call evaluates the law again.
    mod.def(
        "expected_free", [](double n, double m) { return line_laws::free_law(n, m).mean; }, "n"_a, "m"_a,
        "E[free slots] = m (1 - 1/m)^n");
    // With n = 1024000 and m = 1024 the mean underflows to 0, while its logarithm is about -993.6.
    mod.def(
        "log_expected_free", [](double n, double m) { return line_laws::free_law(n, m).log_mean; }, "n"_a, "m"_a,
        "ln E[free slots], finite where the mean underflows");
    mod.def(
        "free_variance", [](double n, double m) { return line_laws::free_law(n, m).variance; }, "n"_a, "m"_a,
        "Var[free slots], exact");
    // A fractional count is rounded inwards on each side: free = 2.5 gives P(F <= 2) and P(F >=
    // 3).
    mod.def(
        "log_free_tails",
        [](double n, double m, double free) {
            return std::pair(line_laws::free_at_most(n, m, free), line_laws::free_at_least(n, m, free));
        },
        "n"_a, "m"_a, "free"_a, "(ln P(F <= free), ln P(F >= free)), exact");
    // This doubles the smaller tail in every case, while judge_look takes the upper tail alone
    // where the table cannot be suspiciously even, so the two can differ for the same counts.
    mod.def("log_free_p", &line_laws::free_two_sided, "n"_a, "m"_a, "free"_a,
            "ln of the two-sided p-value of free slots: twice the smaller tail, at most 1");
    // Positive means more free slots than expected.
    mod.def("free_deviation", &line_laws::free_deviation, "n"_a, "m"_a, "free"_a,
            "free slots' deviation from the mean in standard deviations (the mid-p deviate where few are free)");
    // Outside 0 <= c <= n the result is 0. Four keys in four slots give 4 * 27/64 = 1.6875 slots
    // holding exactly one.
    mod.def("expected_slots_with", &line_laws::slots_holding, "n"_a, "m"_a, "c"_a, "E[slots holding exactly c keys]");
    // c = 5 asks for max > 4 here and max <= 4 in log_max_below, so the two are complements; 4.5
    // is rounded up to 5 first.
    mod.def("log_max_at_least", &line_laws::max_at_least, "n"_a, "m"_a, "c"_a, "ln P(max >= c)");
    mod.def("log_max_below", &line_laws::max_below, "n"_a, "m"_a, "c"_a, "ln P(max < c)");
}

void add_verdict(py::module_& mod)
{
    // The classes are registered before the functions that use them, so that pybind11 can write
    // their Python names into those functions' signatures.
    py::class_<judged>(mod, "Judged", "One figure of one look beside an ideal random hash")
        .def(py::init(&make_judged), "name"_a, "measured"_a, "expected"_a, "p"_a, "surprise"_a, "one_sided"_a = false,
             "applicable"_a = true)
        .def_readonly("name", &judged::figure)
        .def_readonly("measured", &judged::measured)
        .def_readonly("expected", &judged::expected)
        .def_readonly("p", &judged::p)
        .def_readonly("surprise", &judged::surprise)
        .def_readonly("one_sided", &judged::one_sided)
        .def_readonly("applicable", &judged::applicable)
        .def("__repr__", &judged_text);
    // There is no constructor, so a Verdict comes only from decide. p and surprise are corrected
    // for the number of figures and looks, raw_p and raw_surprise are the figure's own;
    // first_flag_tours can be earlier than at_tours.
    py::class_<verdict>(mod, "Verdict", "The verdict over every look at one hash")
        .def_readonly("distinguishable", &verdict::distinguishable)
        .def_readonly("figure", &verdict::figure)
        .def_readonly("p", &verdict::p)
        .def_readonly("surprise", &verdict::surprise)
        .def_readonly("at_tours", &verdict::at_tours)
        .def_readonly("raw_p", &verdict::raw_p)
        .def_readonly("raw_surprise", &verdict::raw_surprise)
        .def_readonly("measured", &verdict::measured)
        .def_readonly("expected", &verdict::expected)
        .def_readonly("first_flag_tours", &verdict::first_flag_tours);
    mod.def("judge_look", &judge_look, "tours"_a, "bits"_a, "max_low"_a, "at_max_low"_a, "free_low"_a,
            "The lab's figures max_low and free_low of one report line, as its judge gives them");
    // Looks and tours are paired by index, in any order; entries beyond the shorter list and looks
    // at 0 tours are ignored. One look with two applicable figures costs log2 2 = 1 bit, so level
    // 0.01 needs a surprise of 6.64 + 1 = 7.64.
    mod.def("decide", &decide, "looks"_a, "tours"_a, "level"_a,
            "The lab's verdict over the looks (a list of lists of Judged) at these tours");
}

// The lab's list of figures, with the fields its JSON provenance gives them.
py::list figures()
{
    py::list out;
    // The enums go out as strings, so Python needs no enum types. counts keeps its {w}
    // placeholder, which effect_text fills in on the C++ side.
    for (const figure_info& f : figure_table())
        out.append(py::dict("name"_a = f.name, "law"_a = law_name(f.law), "sided"_a = sides_name(f.sides),
                            "scope"_a = scope_name(f.scope), "counts"_a = f.counts));
    return out;
}

}  // namespace

// This name must match the extension file's, since Python looks up the init function by it.
PYBIND11_MODULE(leaptrail_stats, mod)
{
    mod.doc() = "The laws of an ideal random hash and leaptrail-lab's judging and verdict";
    mod.attr("FIGURES_VERSION") = FIGURES_VERSION;
    add_laws(mod);
    add_line_laws(mod);
    add_verdict(mod);
    mod.def(
        "figures", &figures,
        "The lab's figures in the order it judges them: name, law, sided, scope and counts, as in the JSON provenance");
}
