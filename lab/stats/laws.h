// The laws the figures have under an ideal hash, each tail as its natural
// logarithm, so that a probability far below the smallest double is still
// stated to many digits.
#pragma once

namespace laws {

// X ~ Poisson(mu): ln P(X >= k) and ln P(X <= k).
double poisson_upper(double mu, double k);
double poisson_lower(double mu, double k);

// X ~ Binomial(n, p): ln P(X >= k) and ln P(X <= k).
double binomial_upper(double n, double p, double k);
double binomial_lower(double n, double p, double k);
// ln P(X = k) of the same X, exact to rounding however large n is.
double binomial_pmf(double n, double p, double k);

// Z standard normal: ln P(Z >= x) and ln P(Z <= x).
double normal_upper(double x);
double normal_lower(double x);
// The x with ln P(Z >= x) = log_p, for log_p <= 0, however far out.
double normal_upper_inverse(double log_p);

// ln P(X >= x) for X chi-square with df degrees of freedom.
double chi_squared_upper(double df, double x);

// D, the cells hit when n keys fall independently and uniformly into m
// cells: ln P(D <= d) and ln P(D >= d). The collisions are n - D, the free
// cells m - D.
double occupied_at_most(double n, double m, double d);
double occupied_at_least(double n, double m, double d);

// The deepest cell of the same throws: ln P(max <= c) and ln P(max > c).
double max_at_most(double n, double m, double c);
double max_above(double n, double m, double c);

// The deepest cell and the number A of cells holding it, ordered by the
// depth and then by A: ln [P(max > c) + P(max = c, A >= k)] and
// ln [P(max < c) + P(max = c, A <= k)].
double deepest_upper(double n, double m, double c, double k);
double deepest_lower(double n, double m, double c, double k);

// E[max] of the same throws.
double expected_max(double n, double m);

}  // namespace laws
