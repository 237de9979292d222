// A hash run under several seeds, judged across them: each seed's run is
// judged on its own, and the family by its most extreme run, corrected for
// the number of seeds.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

// A hash run under several seeds, judged across them: distinguishable when
// its smallest corrected p, times the number of seeds, is within the level.
struct seed_verdict {
    std::string hash;  // its name without the seed
    int seeds = 0;
    int flagged = 0;  // seeds under which it was flagged on its own
    bool distinguishable = false;
    std::string most_extreme;  // the run (NAME@SEED) of the smallest p
    double p = 1;              // that p, corrected for the seeds (0 where it underflows)
    double surprise = 0;       // -log2 of it, exact
};

// The runs of one family under several seeds: names[h] is run h's name
// (NAME@SEED), families[h] its family's (empty for a run of no seeds), and
// verdicts[h] its own verdict. One result per family, in the order of its
// first run.
std::vector<seed_verdict> across_seeds(const std::vector<std::string>& names, const std::vector<std::string>& families,
                                       const std::vector<verdict>& verdicts, double level);
