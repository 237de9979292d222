// What an ideal hash gives for the figures of one of Leaptrail's report
// lines (n keys in m slots: the free slots, the deepest count and the slots
// holding it), for the analysis command through the leaptrail_stats module.
// Each tail is its natural logarithm, as in laws.h.
#pragma once

namespace line_laws {

// The free slots F: their mean m (1 - 1/m)^n, its logarithm (finite where
// the mean underflows) and their exact variance.
struct free_slots {
    double mean = 0, log_mean = 0, variance = 0;
};
free_slots free_law(double n, double m);

// ln P(F <= f) and ln P(F >= f), by the exact law of the slots hit.
double free_at_most(double n, double m, double f);
double free_at_least(double n, double m, double f);
// ln of twice the smaller of the two, at most 0.
double free_two_sided(double n, double m, double f);

// How many standard deviations f lies from the mean: (f - mean) / sd while
// many slots are free; where few are, the normal deviate of the same mid-p
// tail, P(F > f) + P(F = f) / 2, so that 0 or 1 free in a full table reads
// as the small deviation it is.
double free_deviation(double n, double m, double f);

// E[slots holding exactly c keys] = m P(Binomial(n, 1/m) = c).
double slots_holding(double n, double m, double c);

// ln P(max >= c) and ln P(max < c) of the deepest slot.
double max_at_least(double n, double m, double c);
double max_below(double n, double m, double c);

}  // namespace line_laws
