// The forms of the tour stream that run the search on one thread of this
// process.
#pragma once

#include "tour_stream.h"

// Like sequential_tours, but the search makes a block only while a caller
// waits in next(): the search and its caller never run at once, so that a run
// asked to use one thread uses one core.
std::unique_ptr<tour_stream> lockstep_tours(const int* prefix, int length, uint64_t count);
