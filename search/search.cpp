#include "search.h"

#include <bit>
#include <initializer_list>

#include "bitboard.h"
#include "census.h"
#include "process.h"
#include "remembered.h"

// Row s: the targets of square s, ordered by how many targets each of them has
// on the empty board, fewest first (ties keep board order). This order alone
// fixes the order in which tours are found.
// clang-format off
constexpr int list[SQUARES + 1][9] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {11, 18,  0,  0,  0,  0,  0,  0,  0},  // A8: C7 B6
    {17, 12, 19,  0,  0,  0,  0,  0,  0},  // B8: A6 D7 C6
    { 9, 13, 18, 20,  0,  0,  0,  0,  0},  // C8: A7 E7 B6 D6
    {10, 14, 19, 21,  0,  0,  0,  0,  0},  // D8: B7 F7 C6 E6
    {15, 11, 20, 22,  0,  0,  0,  0,  0},  // E8: G7 C7 D6 F6
    {16, 12, 23, 21,  0,  0,  0,  0,  0},  // F8: H7 D7 G6 E6
    {24, 13, 22,  0,  0,  0,  0,  0,  0},  // G8: H6 E7 F6
    {14, 23,  0,  0,  0,  0,  0,  0,  0},  // H8: F7 G6
    { 3, 26, 19,  0,  0,  0,  0,  0,  0},  // A7: C8 B5 C6
    { 4, 25, 20, 27,  0,  0,  0,  0,  0},  // B7: D8 A5 D6 C5
    { 1,  5, 17, 26, 21, 28,  0,  0,  0},  // C7: A8 E8 A6 B5 E6 D5
    { 2,  6, 18, 22, 27, 29,  0,  0,  0},  // D7: B8 F8 B6 F6 C5 E5
    { 7,  3, 23, 19, 28, 30,  0,  0,  0},  // E7: G8 C8 G6 C6 D5 F5
    { 8,  4, 24, 31, 20, 29,  0,  0,  0},  // F7: H8 D8 H6 G5 D6 E5
    { 5, 32, 21, 30,  0,  0,  0,  0,  0},  // G7: E8 H5 E6 F5
    { 6, 31, 22,  0,  0,  0,  0,  0,  0},  // H7: F8 G5 F6
    { 2, 11, 34, 27,  0,  0,  0,  0,  0},  // A6: B8 C7 B4 C5
    { 1,  3, 33, 12, 28, 35,  0,  0,  0},  // B6: A8 C8 A4 D7 D5 C4
    { 2,  9,  4, 25, 13, 34, 29, 36,  0},  // C6: B8 A7 D8 A5 E7 B4 E5 D4
    { 3,  5, 10, 14, 26, 30, 35, 37,  0},  // D6: C8 E8 B7 F7 B5 F5 C4 E4
    { 4,  6, 15, 11, 31, 27, 36, 38,  0},  // E6: D8 F8 G7 C7 G5 C5 D4 F4
    { 7, 16,  5, 32, 12, 39, 28, 37,  0},  // F6: G8 H7 E8 H5 D7 G4 D5 E4
    { 8,  6, 40, 13, 29, 38,  0,  0,  0},  // G6: H8 F8 H4 E7 E5 F4
    { 7, 14, 39, 30,  0,  0,  0,  0,  0},  // H6: G8 F7 G4 F5
    {10, 42, 19, 35,  0,  0,  0,  0,  0},  // A5: B7 B3 C6 C4
    { 9, 41, 11, 20, 36, 43,  0,  0,  0},  // B5: A7 A3 C7 D6 D4 C3
    {10, 17, 33, 12, 42, 21, 37, 44,  0},  // C5: B7 A6 A4 D7 B3 E6 E4 D3
    {11, 13, 18, 34, 22, 38, 43, 45,  0},  // D5: C7 E7 B6 B4 F6 F4 C3 E3
    {12, 14, 23, 39, 19, 35, 44, 46,  0},  // E5: D7 F7 G6 G4 C6 C4 D3 F3
    {15, 24, 40, 13, 47, 20, 36, 45,  0},  // F5: G7 H6 H4 E7 G3 D6 D4 E3
    {16, 48, 14, 21, 37, 46,  0,  0,  0},  // G5: H7 H3 F7 E6 E4 F3
    {15, 47, 22, 38,  0,  0,  0,  0,  0},  // H5: G7 G3 F6 F4
    {50, 18, 27, 43,  0,  0,  0,  0,  0},  // A4: B2 B6 C5 C3
    {49, 17, 51, 19, 28, 44,  0,  0,  0},  // B4: A2 A6 C2 C6 D5 D3
    {25, 41, 50, 52, 18, 20, 29, 45,  0},  // C4: A5 A3 B2 D2 B6 D6 E5 E3
    {26, 42, 51, 53, 19, 21, 30, 46,  0},  // D4: B5 B3 C2 E2 C6 E6 F5 F3
    {31, 47, 52, 54, 20, 22, 27, 43,  0},  // E4: G5 G3 D2 F2 D6 F6 C5 C3
    {32, 48, 55, 53, 23, 21, 28, 44,  0},  // F4: H5 H3 G2 E2 G6 E6 D5 D3
    {56, 24, 54, 22, 29, 45,  0,  0,  0},  // G4: H2 H6 F2 F6 E5 E3
    {55, 23, 30, 46,  0,  0,  0,  0,  0},  // H4: G2 G6 F5 F3
    {58, 26, 51, 35,  0,  0,  0,  0,  0},  // A3: B1 B5 C2 C4
    {57, 25, 59, 52, 27, 36,  0,  0,  0},  // B3: A1 A5 C1 D2 C5 D4
    {49, 58, 33, 60, 26, 53, 28, 37,  0},  // C3: A2 B1 A4 D1 B5 E2 D5 E4
    {59, 61, 50, 54, 34, 27, 29, 38,  0},  // D3: C1 E1 B2 F2 B4 C5 E5 F4
    {60, 62, 55, 39, 51, 28, 30, 35,  0},  // E3: D1 F1 G2 G4 C2 D5 F5 C4
    {63, 56, 61, 40, 52, 31, 29, 36,  0},  // F3: G1 H2 E1 H4 D2 G5 E5 D4
    {64, 62, 32, 53, 30, 37,  0,  0,  0},  // G3: H1 F1 H5 E2 F5 E4
    {63, 31, 54, 38,  0,  0,  0,  0,  0},  // H3: G1 G5 F2 F4
    {59, 34, 43,  0,  0,  0,  0,  0,  0},  // A2: C1 B4 C3
    {33, 60, 35, 44,  0,  0,  0,  0,  0},  // B2: A4 D1 C4 D3
    {57, 61, 41, 34, 36, 45,  0,  0,  0},  // C2: A1 E1 A3 B4 D4 E3
    {58, 62, 42, 35, 37, 46,  0,  0,  0},  // D2: B1 F1 B3 C4 E4 F3
    {63, 59, 47, 36, 38, 43,  0,  0,  0},  // E2: G1 C1 G3 D4 F4 C3
    {64, 48, 60, 39, 37, 44,  0,  0,  0},  // F2: H1 H3 D1 G4 E4 D3
    {40, 61, 38, 45,  0,  0,  0,  0,  0},  // G2: H4 E1 F4 E3
    {62, 39, 46,  0,  0,  0,  0,  0,  0},  // H2: F1 G4 F3
    {42, 51,  0,  0,  0,  0,  0,  0,  0},  // A1: B3 C2
    {41, 52, 43,  0,  0,  0,  0,  0,  0},  // B1: A3 D2 C3
    {49, 42, 53, 44,  0,  0,  0,  0,  0},  // C1: A2 B3 E2 D3
    {50, 54, 43, 45,  0,  0,  0,  0,  0},  // D1: B2 F2 C3 E3
    {55, 51, 44, 46,  0,  0,  0,  0,  0},  // E1: G2 C2 D3 F3
    {56, 47, 52, 45,  0,  0,  0,  0,  0},  // F1: H2 G3 D2 E3
    {48, 53, 46,  0,  0,  0,  0,  0,  0},  // G1: H3 E2 F3
    {47, 54,  0,  0,  0,  0,  0,  0,  0},  // H1: G3 F2
};
// clang-format on

int board[SQUARES + 1];
int moves[SQUARES];
int k;
uint64_t jumps;
uint64_t tours;
int64_t limit;

// The search below visits the tours in the order of the move list, but it
// does not make most of the calls of the plain recursion over the list:
// - the free squares are a 64-bit set (bit_of, square_at);
// - a move into a state that provably holds no tour (a free square that
//   nothing can reach, two squares that could only be the last, a last square
//   of the wrong colour, free squares cut off from the rest) is not searched;
// - a state with a moderate number of free squares is remembered whole, with
//   every tour it completes, so that meeting it again replays the tours
//   without searching (remembered.h).
// Tours and their order are exactly those of the plain recursion. Its calls
// are printed only after the search has come back, so play counts them then,
// apart (calls.cpp).

namespace {

using u64 = uint64_t;

using namespace bitboard;

struct move_tables {
    u64 knight[SQUARES];  // targets of square bit b
    // The move list row of square bit b, as bits; the places after its end
    // hold b itself, which is never among b's targets.
    int8_t order[SQUARES][8];
};

constexpr move_tables mt = [] {
    move_tables t{};
    for (int b = 0; b < SQUARES; ++b) {
        int n = 0;
        for (const int* s = list[square_at(b)]; *s != 0; ++s) {
            t.order[b][n++] = static_cast<int8_t>(bit_of(*s));
            t.knight[b] |= bit(bit_of(*s));
        }
        for (; n < 8; ++n) t.order[b][n] = static_cast<int8_t>(b);
    }
    return t;
}();

static_assert(mt.knight[0] == knight(0) && mt.knight[27] == knight(27) && mt.knight[63] == knight(63),
              "the move list holds the knight's targets");

inline int colour(int b) { return ((b >> 3) ^ b) & 1; }

// Squares of free reachable through free squares from the squares of from.
inline u64 reach(u64 from, u64 free)
{
    u64 r = from & free;
    u64 frontier = r;
    while (frontier) {
        frontier = spread(frontier) & free & ~r;
        r |= frontier;
    }
    return r;
}

// Whether all squares of targets lie in one component of free (targets is a
// non-empty subset of free).
inline bool joined(u64 targets, u64 free)
{
    u64 r = targets & (0 - targets);
    u64 frontier = r;
    while ((r & targets) != targets) {
        frontier = spread(frontier) & free & ~r;
        if (!frontier) return false;
        r |= frontier;
    }
    return true;
}

// A completed path: counted, handed to the census, checked against the limit.
void finish_tour()
{
    ++tours;
    k = SQUARES;
    census_tour(moves);
    if (tours == static_cast<uint64_t>(limit)) end_run(1);
    remembered::tour_done(moves);
}

// Whether the move to t provably leads to no tour, from a node with n free
// squares of which single have one free neighbour: two squares that could
// only be the last, or one that t reaches too soon or that has the wrong
// colour.
inline bool dead_end(int t, u64 single, int n)
{
    const u64 ends = single & ~bit(t);
    if (!ends) return false;
    const int f = std::countr_zero(ends);
    const int after = n - 1;  // squares after t
    return (ends & (ends - 1)) != 0 || ((mt.knight[t] >> f & 1) && after > 1) || colour(f) != (colour(t) ^ (after & 1));
}

// Fetches the remembered states of the paths `levels` moves on from a node
// whose free targets are targets and free squares free. Not inlined, g++ 12
// drops the prefetches.
template <int levels>
[[gnu::always_inline]] inline void prefetch_below(u64 targets, u64 free)
{
    for (u64 x = targets; x; x &= x - 1) {
        const u64 below = free & ~(x & (0 - x));
        if constexpr (levels == 1) remembered::prefetch(std::countr_zero(x), below);
        else prefetch_below<levels - 1>(mt.knight[std::countr_zero(x)] & below, below);
    }
}

// Square bit b has just been placed as the depth-th square of the path; free
// holds the squares not on the path, and b and free are in one piece.
void node(int b, u64 free, int depth)
{
    // Stage 1: the square goes on the path; with no free square left the
    // path is a tour.
    moves[depth - 1] = square_at(b);
    if (free == 0) {
        finish_tour();
        return;
    }

    // Stage 2: a state remembered whole hands over its tours; one to be
    // remembered logs them from here on.
    const int n = std::popcount(free);
    const bool whole = remembered::whole(n);
    size_t first = 0;
    if (whole) {
        if (remembered::stored s; remembered::find(b, free, n, s)) {
            remembered::replay(s, moves + depth, n, [] { finish_tour(); });
            return;
        }
        first = remembered::open(b, free);
    }
    const auto done = [&] {
        if (whole) remembered::close(b, free, n, first);
    };

    // Stage 3: the process's own table sits mostly in the shared cache: the
    // children's remembered states are fetched first of all, so that the look
    // at the free squares below hides the wait.
    const u64 next = mt.knight[b] & free;
    const bool shared = remembered::shared_now();
    if (!shared && remembered::whole(n - 1))
        for (u64 x = next; x; x &= x - 1) remembered::prefetch(std::countr_zero(x), free & ~(x & (0 - x)));

    // Stage 4: a state that provably holds no tour ends here. Every child
    // shares the free set (its square and the squares after it), so one look
    // at free serves them all.
    u64 single = 0;  // free squares with one free neighbour: only a last square
    if (n >= 2) {
        const u64 l1 = (free >> 1) & ~FILE_H, r1 = (free << 1) & ~FILE_A;
        const u64 l2 = (free >> 2) & ~(FILE_G | FILE_H), r2 = (free << 2) & ~(FILE_A | FILE_B);
        u64 ones = 0, twos = 0;
        for (u64 x : {l1 << 16, l1 >> 16, r1 << 16, r1 >> 16, l2 << 8, l2 >> 8, r2 << 8, r2 >> 8}) {
            twos |= ones & x;
            ones |= x;
        }
        single = free & ~twos;
        // free and b are in one piece, so free is when b's moves are.
        const bool stranded = (free & ~ones) != 0 || std::popcount(single) > 2;
        if (stranded || ((next & (next - 1)) != 0 && !joined(next, free))) {
            done();
            return;
        }
    }

    // The states the lab's workers share are in main memory, and the
    // children's would be looked up before their fetch is back: those three
    // moves down are fetched instead, from the state remembered whole above
    // them, below the moves that are searched (a billion tours on 10 workers:
    // 10.4 to 11.1 s against 12.3 to 13.6 s; 300 million 2 to 4% sooner
    // again for leaving out the moves not searched).
    if (shared && remembered::whole(n - 3)) {
        u64 searched = 0;
        for (u64 x = next; x; x &= x - 1)
            if (!dead_end(std::countr_zero(x), single, n)) searched |= x & (0 - x);
        prefetch_below<3>(searched, free);
    }

    // Stage 5: the moves, in the order of the move list. The places of the
    // free targets in the row are found without a branch for each: a branch
    // on each place's square mispredicts often.
    unsigned places = 0;
    for (int i = 0; i < 8; ++i) places |= static_cast<unsigned>(next >> mt.order[b][i] & 1) << i;
    for (; places; places &= places - 1) {
        const int t = mt.order[b][std::countr_zero(places)];
        if (dead_end(t, single, n)) continue;
        node(t, free & ~bit(t), depth + 1);
    }
    done();
}

// The squares off the path, square apart.
u64 free_squares(int square)
{
    u64 free = 0;
    for (int s = 1; s <= SQUARES; ++s)
        if (board[s] == 0 && s != square) free |= bit(bit_of(s));
    return free;
}

}  // namespace

void search_tours(int square)
{
    static const bool advised = [] {
        prefer_huge_pages(remembered::own_table, sizeof remembered::own_table);
        prefer_huge_pages(remembered::own_arena, sizeof remembered::own_arena);
        return true;
    }();
    (void)advised;
    const int start = k;
    const u64 free = free_squares(square);
    // Left by an exception from census_tour, a search leaves no state
    // half-remembered: entries are stored when their node ends.
    remembered::start();

    // The ordered search assumes that its free squares and its square are
    // connected; a path that cut the board in two holds no tour.
    const int b = bit_of(square);
    if (!free || reach(mt.knight[b] & free, free) == free) node(b, free, start + 1);
    k = start;
}

void play(int square)
{
    const uint64_t free = free_squares(square);
    search_tours(square);
    jumps += calls_below(square, free);
}

void search_forget() { remembered::forget(); }

bool search_share_states() { return remembered::share(); }
