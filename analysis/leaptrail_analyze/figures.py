"""The figures of one look: a report beside an ideal hash's figures after
the same number of keys."""

import math

from . import laws


class Figures:
    """A report together with the ideal hash's figures for the same n."""

    def __init__(self, report, m=None):
        m = m if m is not None else report.m
        n, c = report.tours, report.max_count
        self.report = report
        self.m = m
        self.law = laws.free_law(n, m)
        self.ideal_free = self.law.mean
        self.free_sd = self.law.sd
        self.free_dev = float(self.law.deviate(report.free))
        self.free_p = float(self.law.p_two_sided(report.free))
        # the same p in log space, which keeps the far tails (the plot)
        self.log_free_p = self.law.log_p_two_sided(report.free)
        self.ideal_slots_at_max = laws.expected_slots_with(n, c, m)
        self.log_p_max_at_least = laws.log_prob_max_at_least(n, c, m)
        self.p_max_at_least = math.exp(self.log_p_max_at_least)
        self.p_max_below = laws.prob_max_below(n, c, m,
                                               self.log_p_max_at_least)
        self.ideal_expected_max = laws.expected_max(n, m)
