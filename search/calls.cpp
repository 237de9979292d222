// The calls of the plain recursion, counted apart from the search. They are
// the simple knight paths that start on the square and go on through free
// squares, whatever the order of the moves, so they are counted by the
// shortest walk of those paths there is: free squares as a bit set, and
// every move into a square with no free neighbour, which ends a path at
// once, counted together with the rest without being entered.
#include <bit>

#include "bitboard.h"
#include "search.h"

namespace {

using bitboard::bit;

uint64_t walk(int b, uint64_t free)
{
    const uint64_t next = bitboard::knight(b) & free;
    uint64_t onward = next & bitboard::spread(free);  // moves into a square that has a free neighbour
    uint64_t calls = 1 + std::popcount(next & ~onward);
    for (; onward; onward &= onward - 1) {
        const int t = std::countr_zero(onward);
        calls += walk(t, free & ~bit(t));
    }
    return calls;
}

}  // namespace

uint64_t calls_below(int square, uint64_t free) { return walk(bit_of(square), free); }
