"""The figures of one look: a report beside an ideal hash's figures after
the same number of keys, each from the lab's own laws (leaptrail_stats)."""

import math

import leaptrail_stats as stats


class Figures:
    """A report together with the ideal hash's figures for the same n."""

    def __init__(self, report, m=None):
        m = m if m is not None else report.m
        n, c, free = report.tours, report.max_count, report.free
        self.report = report
        self.m = m
        self.ideal_free = stats.expected_free(n, m)
        self.free_sd = math.sqrt(stats.free_variance(n, m))
        self.free_dev = stats.free_deviation(n, m, free)
        # the look's two-sided p in log space, which keeps the far tails
        # (the plot)
        self.log_free_p = stats.log_free_p(n, m, free)
        self.free_p = math.exp(self.log_free_p)
        self.ideal_slots_at_max = stats.expected_slots_with(n, m, c)
        self.log_p_max_at_least = stats.log_max_at_least(n, m, c)
        self.p_max_at_least = math.exp(self.log_p_max_at_least)
        self.p_max_below = math.exp(stats.log_max_below(n, m, c))
        self.ideal_expected_max = stats.expected_max(n, m)

    @property
    def bits(self):
        return self.m.bit_length() - 1

    def judged(self):
        """The lab's judging of this look's two figures, the deepest slot
        with the slots holding it and the free slots: [max_low, free_low]."""
        r = self.report
        return stats.judge_look(r.tours, self.bits, r.max_count,
                                r.slots_at_max, r.free)
