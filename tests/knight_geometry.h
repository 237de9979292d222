// Knight moves from the geometry of the board, independent of the move list
// and of the search's own tables.
#pragma once

#include <cstdint>
#include <utility>

// The squares (1..64, bit s - 1) a knight reaches from square s.
inline uint64_t knight_mask(int s)
{
    const int f = (s - 1) % 8, r = (s - 1) / 8;
    uint64_t m = 0;
    for (auto [df, dr] : {std::pair{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}) {
        const int nf = f + df, nr = r + dr;
        if (nf >= 0 && nf < 8 && nr >= 0 && nr < 8) m |= uint64_t{1} << (nr * 8 + nf);
    }
    return m;
}
