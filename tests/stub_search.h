#pragma once

#include <cstdint>

// The square the driver started the search on, 0 before any start.
extern int played_square;
// The totals the stub search leaves behind.
extern uint64_t stub_jumps;
extern uint64_t stub_tours;
