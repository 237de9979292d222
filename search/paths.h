// Counting the simple knight paths from a square through a set of squares,
// without walking them.
#pragma once

#include <cstdint>

// Squares are bits: bit b is square b + 1 (row b / 8 from the top, file b % 8).

// Sets calls to the number of simple knight paths that start on square b and
// go on through squares of region only (b not in region), the path of b alone
// included: the calls that a recursion from b with region free would make.
// Returns false, with calls untouched, when the count needs more states than
// fit in the counter's tables; the caller then counts some other way.
bool count_paths(int b, uint64_t region, uint64_t& calls);

// Most states the counter holds between two squares.
constexpr int PATHS_STATES = 1 << 18;
