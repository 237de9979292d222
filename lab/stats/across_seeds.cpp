/*
 * Folds the runs' verdicts into one per family, then corrects each family's largest surprise for
 * its number of seeds.
 */
#include "across_seeds.h"

#include <algorithm>
#include <cmath>

std::vector<seed_verdict> across_seeds(const std::vector<std::string>& names, const std::vector<std::string>& families,
                                       const std::vector<verdict>& verdicts, double level)
{
    std::vector<seed_verdict> out;
    for (size_t h = 0; h < verdicts.size(); ++h) {
        if (families[h].empty()) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const seed_verdict& v) { return v.hash == families[h]; });
        // Surprise starts at -1 so that even a first run of surprise 0 sets most_extreme; on ties
        // the earlier run stays.
        if (it == out.end()) it = out.insert(out.end(), seed_verdict{families[h], 0, 0, false, "", 1, -1});
        ++it->seeds;
        it->flagged += verdicts[h].distinguishable;
        if (verdicts[h].surprise > it->surprise) {
            it->surprise = verdicts[h].surprise;
            it->most_extreme = names[h];
        }
    }
    // Ranked by -log2 p, which holds however small p is.
    for (seed_verdict& v : out) {
        // Multiplying p by the seeds subtracts their log2: surprise 10 over 4 seeds gives 8, p =
        // 2^-8. The floor at 0 keeps p within 1.
        v.surprise = std::max(0.0, v.surprise - std::log2(static_cast<double>(v.seeds)));
        v.p = std::exp2(-v.surprise);
        v.distinguishable = v.surprise >= -std::log2(level);
    }
    return out;
}
