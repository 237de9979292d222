#include "search.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <initializer_list>

#include "bitboard.h"
#include "census.h"
#include "paths.h"

// Row s: the targets of square s, ordered by how many targets each of them has
// on the empty board, fewest first (ties keep board order). This order alone
// fixes the order in which tours are found.
// clang-format off
const int list[SQUARES + 1][9] = {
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
// - the free squares are a 64-bit set, bit b for square b + 1;
// - a move into a state that provably holds no tour (a free square that
//   nothing can reach, two squares that could only be the last, a last square
//   of the wrong colour, free squares cut off from the rest) is not searched;
// - a state with a moderate number of free squares is remembered whole, with
//   every tour it completes, so that meeting it again replays the tours
//   without searching.
// The calls of the plain recursion are the paths from the start square
// through the free squares, which depend on no order. They are printed only
// after the search has come back, so they are counted then, apart:
// - by a plain walk in any order;
// - remembered for a square and the free squares it can reach, where their
//   moves close enough cycles for the walk to cost more than a look-up;
// - in a region of 25 squares or more not walked at all: the path counter
//   (paths.h) counts them square by square.
// Tours and their order are exactly those of the plain recursion, and so is
// the count of calls when the search comes back.

namespace {

using u64 = uint64_t;

// The remembered states live in tables of tens of MiB read at random: they
// sit on huge-page boundaries so that the system can back them with huge pages.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

using namespace bitboard;

struct move_tables {
    u64 knight[SQUARES];  // targets of square b
    // The move list row of square b, as bits; the places after its end hold
    // b itself, which is never among b's targets.
    int8_t order[SQUARES][8];
};

const move_tables mt = [] {
    move_tables t{};
    for (int b = 0; b < SQUARES; ++b) {
        int n = 0;
        for (const int* s = list[b + 1]; *s != 0; ++s) {
            t.order[b][n++] = static_cast<int8_t>(*s - 1);
            t.knight[b] |= bit(*s - 1);
        }
        for (; n < 8; ++n) t.order[b][n] = static_cast<int8_t>(b);
    }
    return t;
}();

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

// --- Remembered call counts of tour-free states -------------------------------

struct count_entry {
    u64 reach;  // the free squares reachable from the square
    u64 value;  // calls << 6 | square bit, or 0 when empty
};

// Four entries share a cache line, so that one fetch looks at four places; a
// new entry replaces the one that saves the fewest calls.
struct alignas(64) count_bucket {
    count_entry e[4];
};

constexpr int COUNT_MIN = 11;  // fewer reachable squares are walked
constexpr int LOOPS_MIN = 4;   // and fewer cycles among them
constexpr int PATHS_MIN = 25;  // from here on paths are counted without walking them
// 64 MiB: with the remembered states (16 + 36 MiB) and the path counter's
// tables the search keeps within 150 MB beside the census.
constexpr size_t COUNT_BUCKETS = size_t{4} << 18;

alignas(HUGE_PAGE) count_bucket counts[COUNT_BUCKETS];

inline u64 mix(u64 free, int b)
{
    u64 h = (free ^ (free >> 31)) * 0x9E3779B97F4A7C15 + static_cast<u64>(b) * 0xC2B2AE3D27D4EB4F;
    return h ^ (h >> 29);
}

// Calls of the plain recursion below square b with the given free squares,
// in any order. A move into a square with no free neighbour is a single call,
// so those moves are counted together and not entered.
u64 walk(int b, u64 free)
{
    const u64 next = mt.knight[b] & free;
    u64 inner = next & spread(free);
    u64 calls = 1 + std::popcount(next & ~inner);
    while (inner) {
        const int t = std::countr_zero(inner);
        inner &= inner - 1;
        calls += walk(t, free & ~bit(t));
    }
    return calls;
}

inline count_bucket* count_slot(int b, u64 r)
{
    return &counts[static_cast<size_t>((static_cast<unsigned __int128>(mix(r, b)) * COUNT_BUCKETS) >> 64)];
}

// Independent cycles of the moves among b and the n squares of r (connected):
// the moves beyond those of a tree. The calls below b grow about 1.7 times
// with each, and hardly with the squares (from 13 or 14 squares and four
// cycles alike, about 110 calls).
inline int loops(int b, u64 r, int n) { return edges(r | bit(b)) - n; }

// Whether a count is worth a look-up: with few loops a walk costs less than a
// fetch from memory.
inline bool worth_remembering(int b, u64 r, int n) { return n >= COUNT_MIN && loops(b, r, n) >= LOOPS_MIN; }

inline bool count_find(const count_bucket* k, int b, u64 r, u64& calls)
{
    const u64 want = static_cast<u64>(b);
    for (const count_entry& e : k->e)
        if (e.reach == r && (e.value & 63) == want && e.value != 0) {
            calls = e.value >> 6;
            return true;
        }
    return false;
}

inline void count_store(count_bucket* k, int b, u64 r, u64 calls)
{
    count_entry* low = &k->e[0];
    for (count_entry& e : k->e)
        if (e.value < low->value) low = &e;
    *low = {r, calls << 6 | static_cast<u64>(b)};
}

// The same count, remembered for larger sets of reachable squares: r is the
// set of free squares reachable from b. Each child's slot is fetched ahead
// of its look-up.
u64 count_reach(int b, u64 r)
{
    const int n = std::popcount(r);
    if (!worth_remembering(b, r, n)) return walk(b, r);
    count_bucket* slot = count_slot(b, r);
    u64 known;
    if (count_find(slot, b, r, known)) return known;
    if (n >= PATHS_MIN && count_paths(b, r, known)) {
        count_store(slot, b, r, known);
        return known;
    }

    // Every part of r touches a move of b, so r is in one piece when the
    // moves are; then each child reaches all of r but itself, and only a
    // board cut in pieces needs a flood per child. Each child's slot is
    // fetched while the next child's set is found; the look-ups then wait
    // less, or not at all.
    const u64 moves_from = mt.knight[b] & r;
    const bool one_piece = (moves_from & (moves_from - 1)) == 0 || joined(moves_from, r);
    int squares[8];
    u64 sets[8];
    int children = 0;
    u64 calls = 1;
    for (u64 next = moves_from; next; next &= next - 1) {
        const int t = std::countr_zero(next);
        const u64 rest = r & ~bit(t);
        const u64 onward = mt.knight[t] & rest;
        if (!onward) {
            ++calls;
            continue;
        }
        const u64 rt = one_piece ? rest : reach(onward, rest);
        const int nt = std::popcount(rt);
        if (worth_remembering(t, rt, nt)) __builtin_prefetch(count_slot(t, rt));
        squares[children] = t;
        sets[children++] = rt;
    }
    for (int i = 0; i < children; ++i) calls += count_reach(squares[i], sets[i]);
    count_store(slot, b, r, calls);
    return calls;
}

// Calls of the plain recursion below square b with the given free squares.
u64 count(int b, u64 free)
{
    const u64 next = mt.knight[b] & free;
    return next ? count_reach(b, reach(next, free)) : 1;
}

// --- Remembered states with their tours -------------------------------------

// Free squares of the states remembered whole: every third count from 6 to
// 21. A state between two such counts is searched for a level or two and its
// children are replayed, but each tour is copied into a third as many records
// and a third as many look-ups wait on memory: a quarter less time than every
// count.
constexpr int LIVE_MIN = 6;
constexpr int LIVE_MAX = 21;
constexpr int LIVE_STEP = 3;

inline bool remembered_whole(int n) { return n >= LIVE_MIN && n <= LIVE_MAX && (n - LIVE_MIN) % LIVE_STEP == 0; }

constexpr int LIVE_BITS = 19;  // 16 MiB, ample for a third of the counts
constexpr size_t ARENA_BYTES = size_t{36} << 20;
constexpr size_t LOG_TOURS = size_t{1} << 16;

// A state whose tours hold at most INLINE_SQUARES squares after it in all
// keeps them in its entry, 6 bits each: most replays that hand over tours
// then need no second fetch, from the arena.
constexpr int INLINE_SQUARES = 21;

inline bool held_inline(uint32_t tours, int n) { return tours * static_cast<uint32_t>(n) <= INLINE_SQUARES; }

using u128 = unsigned __int128;

struct alignas(32) live_entry {
    u64 free;
    uint32_t tours;
    int32_t square;  // square bit + 1, 0 when empty
    u128 held;       // the tours' squares when they fit, else their arena position
};

alignas(HUGE_PAGE) live_entry live[size_t{1} << LIVE_BITS];

// Tours of remembered states: the squares after the state, 1 byte each. A
// ring: positions grow without end and a state's tours are gone once the
// ring has come round past them.
alignas(HUGE_PAGE) uint8_t arena[ARENA_BYTES];
u64 arena_head;

// Tours completed while a remembered state is being searched: the last
// LIVE_MAX squares of each path.
struct logged_tour {
    uint8_t tail[LIVE_MAX];
};
logged_tour tour_log[LOG_TOURS];
size_t log_size;
bool log_lost;  // a tour did not fit: states open now cannot be remembered
int recording;  // remembered states being searched

inline live_entry& live_slot(int b, u64 free) { return live[mix(free, b) >> (64 - LIVE_BITS)]; }

inline const live_entry* live_find(int b, u64 free, int n)
{
    const live_entry& e = live_slot(b, free);
    if (e.square != b + 1 || e.free != free) return nullptr;
    if (!held_inline(e.tours, n) && arena_head - static_cast<u64>(e.held) > ARENA_BYTES) return nullptr;
    return &e;
}

void finish_tour()
{
    ++tours;
    k = SQUARES;
    census_tour();
    if (tours == static_cast<uint64_t>(limit)) end_run(1);
    if (recording) {
        if (log_size == LOG_TOURS) {
            log_lost = true;
            return;
        }
        logged_tour& t = tour_log[log_size++];
        for (int i = 0; i < LIVE_MAX; ++i) t.tail[i] = static_cast<uint8_t>(moves[SQUARES - LIVE_MAX + i] - 1);
    }
}

// The squares after a state of N free squares, for tours from..to of the
// log: N is one of the sizes remembered whole, and a copy of a size fixed
// here is a few moves where one of a size known only at run time is a slow
// string instruction.
template <int N = LIVE_MIN>
void copy_tails(int n, uint8_t* p, size_t from, size_t to)
{
    if constexpr (N <= LIVE_MAX) {
        if (n != N) return copy_tails<N + LIVE_STEP>(n, p, from, to);
        for (size_t i = from; i < to; ++i, p += N) std::memcpy(p, tour_log[i].tail + (LIVE_MAX - N), N);
    }
}

void remember(int b, u64 free, int n, size_t first)
{
    if (log_lost) return;
    const size_t count = log_size - first;
    if (held_inline(static_cast<uint32_t>(count), n)) {
        u128 held = 0;
        int at = 0;
        for (size_t i = first; i < log_size; ++i)
            for (int j = LIVE_MAX - n; j < LIVE_MAX; ++j, at += 6) held |= static_cast<u128>(tour_log[i].tail[j]) << at;
        live_slot(b, free) = {free, static_cast<uint32_t>(count), b + 1, held};
        return;
    }
    const size_t bytes = count * n;
    if (bytes > ARENA_BYTES / 16) return;
    u64 where = arena_head;
    if (where % ARENA_BYTES + bytes > ARENA_BYTES) where += ARENA_BYTES - where % ARENA_BYTES;
    copy_tails(n, arena + where % ARENA_BYTES, first, log_size);
    arena_head = where + bytes;
    live_slot(b, free) = {free, static_cast<uint32_t>(count), b + 1, where};
}

// Hands over the tours of a remembered state of n free squares, placed as
// the depth-th square, with n fixed here as in copy_tails.
template <int N = LIVE_MIN>
void replay(const live_entry& e, int depth, int n)
{
    if constexpr (N <= LIVE_MAX) {
        if (n != N) return replay<N + LIVE_STEP>(e, depth, n);
        if (held_inline(e.tours, N)) {
            u128 held = e.held;
            for (uint32_t i = 0; i < e.tours; ++i) {
                for (int j = 0; j < N; ++j, held >>= 6) moves[depth + j] = static_cast<int>(held & 63) + 1;
                finish_tour();
            }
            return;
        }
        const uint8_t* p = arena + static_cast<u64>(e.held) % ARENA_BYTES;
        for (uint32_t i = 0; i < e.tours; ++i, p += N) {
            for (int j = 0; j < N; ++j) moves[depth + j] = p[j] + 1;
            finish_tour();
        }
    }
}

// --- The ordered search -------------------------------------------------------

// The end of a node: a state remembered whole is stored with its tours.
inline void node_done(int b, u64 free, int n, size_t first, bool whole)
{
    if (!whole) return;
    remember(b, free, n, first);
    if (--recording == 0) {
        log_size = 0;
        log_lost = false;
    }
}

// Square b has just been placed as the depth-th square of the path; free holds
// the squares not on the path, and b and free are in one piece.
void node(int b, u64 free, int depth)
{
    moves[depth - 1] = b + 1;
    if (free == 0) {
        finish_tour();
        return;
    }
    const int n = std::popcount(free);
    const bool whole = remembered_whole(n);
    const size_t first = log_size;
    if (whole) {
        if (const live_entry* e = live_find(b, free, n)) {
            replay(*e, depth, n);
            return;
        }
        ++recording;
    }

    const u64 next = mt.knight[b] & free;
    // The children's remembered states are fetched first of all, so that
    // the look at the free squares below hides some of the wait.
    if (remembered_whole(n - 1))
        for (u64 x = next; x; x &= x - 1) __builtin_prefetch(&live_slot(std::countr_zero(x), free & ~(x & (0 - x))));
    // Every child shares the free set (its square and the squares after it),
    // so one look at free serves them all.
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
            node_done(b, free, n, first, whole);
            return;
        }
    }

    // The places of the free targets in the row, found without a branch
    // for each: a branch on each place's square mispredicts often.
    unsigned places = 0;
    for (int i = 0; i < 8; ++i) places |= static_cast<unsigned>(next >> mt.order[b][i] & 1) << i;
    for (; places; places &= places - 1) {
        const int t = mt.order[b][std::countr_zero(places)];
        // A move that provably leads to no tour is not searched: two squares
        // that could only be the last, or one that t reaches too soon or
        // that has the wrong colour.
        const u64 ends = single & ~bit(t);
        if (ends) {
            const int f = std::countr_zero(ends);
            const int after = n - 1;  // squares after t
            if ((ends & (ends - 1)) != 0 || ((mt.knight[t] >> f & 1) && after > 1) ||
                colour(f) != (colour(t) ^ (after & 1)))
                continue;
        }
        node(t, free & ~bit(t), depth + 1);
    }
    node_done(b, free, n, first, whole);
}

}  // namespace

void play(int square)
{
    static const bool advised = [] {
        madvise(counts, sizeof counts, MADV_HUGEPAGE);
        madvise(live, sizeof live, MADV_HUGEPAGE);
        madvise(arena, sizeof arena, MADV_HUGEPAGE);
        return true;
    }();
    (void)advised;
    const int start = k;
    u64 free = 0;
    for (int s = 1; s <= SQUARES; ++s)
        if (board[s] == 0 && s != square) free |= bit(s - 1);
    recording = 0;
    log_size = 0;
    log_lost = false;

    // The ordered search assumes that its free squares and its square are
    // connected; a path that cut the board in two holds no tour.
    const int b = square - 1;
    if (!free || reach(mt.knight[b] & free, free) == free) node(b, free, start + 1);
    jumps += count(b, free);
    k = start;
}

void search_tours(int square)
{
    static const bool advised = [] {
        madvise(counts, sizeof counts, MADV_HUGEPAGE);
        madvise(live, sizeof live, MADV_HUGEPAGE);
        madvise(arena, sizeof arena, MADV_HUGEPAGE);
        return true;
    }();
    (void)advised;
    const int start = k;
    u64 free = 0;
    for (int s = 1; s <= SQUARES; ++s)
        if (board[s] == 0 && s != square) free |= bit(s - 1);
    recording = 0;
    log_size = 0;
    log_lost = false;

    const int b = square - 1;
    if (!free || reach(mt.knight[b] & free, free) == free) node(b, free, start + 1);
    k = start;
}

uint64_t calls_below(int square, uint64_t free) { return count(square - 1, free); }

void search_forget()
{
    std::memset(counts, 0, sizeof counts);
    std::memset(live, 0, sizeof live);
    arena_head = 0;
}
