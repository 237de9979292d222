// The deepest slots' tours: a reading of the tours again for those whose
// value falls in each hash's deepest slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "stop.h"
#include "tour_stream.h"

// One tour that falls in a hash's deepest slot.
struct deep_tour {
    uint64_t number;  // 1 for the stream's first tour
    std::string text;
};

// The tours among the first `tours` of the stream whose value under each
// hash picks that hash's slot (low bits); at most `most` of each. A stop
// ends the reading, leaving what was found.
std::vector<std::vector<deep_tour>> find_deepest(const run_setup& setup, tour_stream& stream, uint64_t tours,
                                                 const std::vector<uint32_t>& slots, size_t most,
                                                 const stop_request& stop);
