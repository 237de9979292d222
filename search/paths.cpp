#include "paths.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <utility>

#include "bitboard.h"

// The paths are counted square by square in an order chosen for the region,
// as pieces: after each square, the squares already taken that still have
// neighbours to come (the frontier) each carry a code saying how the path,
// seen so far, uses them. Paths that agree on those codes go on alike, so
// each set of codes is held once with the number of ways to reach it. A
// region of 30 squares holds tens of millions of paths but a few tens of
// thousands of sets of codes at a time.

namespace {

using u64 = uint64_t;

using namespace bitboard;

const struct knight_table {
    u64 to[64];
    knight_table()
    {
        for (int b = 0; b < 64; ++b) to[b] = spread(bit(b));
    }
} knight;

// Codes of a frontier square, 4 bits each, one nibble per slot:
constexpr u64 UNUSED = 0;    // not on the path (so far)
constexpr u64 FULL = 1;      // on the path and takes no more steps
constexpr u64 TO_START = 2;  // an open end of the piece that holds the start
constexpr u64 TO_LAST = 3;   // an open end of a piece whose other end is the last square
constexpr u64 PAIRED = 4;    // + slot: an open end of a piece whose other open end is there
constexpr int SLOTS = 12;    // PAIRED + slot fits a nibble

constexpr u64 NIBBLE_1 = 0x111111111111;
constexpr u64 NIBBLE_7 = 0x777777777777;
constexpr u64 NIBBLE_8 = 0x888888888888;
constexpr u64 OPEN_ENDS = 0xEEEEEEEEEEEE;  // set in a nibble that is an open end

inline u64 code(u64 k, int s) { return k >> (4 * s) & 15; }
inline u64 with(u64 k, int s, u64 c) { return (k & ~(u64{15} << (4 * s))) | c << (4 * s); }

inline bool holds(u64 k, u64 c)
{
    const u64 x = k ^ (NIBBLE_1 * c);
    return ((((x & NIBBLE_7) + NIBBLE_7) | x) & NIBBLE_8) != NIBBLE_8;
}

// Joins slot x (the square being taken) to slot y by a step. False when the
// step is not possible; closed is set when it completes the path.
[[gnu::always_inline]] inline bool join(u64& k, int x, int y, bool& closed)
{
    const u64 cx = code(k, x), cy = code(k, y);
    if (cx == FULL || cy == FULL) return false;
    if (cx == UNUSED && cy == UNUSED) {
        k = with(with(k, x, PAIRED + y), y, PAIRED + x);
        return true;
    }
    if (cx == UNUSED || cy == UNUSED) {
        // the unused square becomes the end in place of the other
        const int f = cx == UNUSED ? x : y, o = cx == UNUSED ? y : x;
        const u64 co = cx == UNUSED ? cy : cx;
        k = with(k, o, FULL);
        if (co < PAIRED) {
            k = with(k, f, co);
        } else {
            const int m = static_cast<int>(co - PAIRED);
            k = with(with(k, f, PAIRED + m), m, PAIRED + f);
        }
        return true;
    }
    if (cx < PAIRED && cy < PAIRED) {
        if (cx == cy) return false;
        k = with(with(k, x, FULL), y, FULL);
        closed = true;
        return true;
    }
    if (cx < PAIRED || cy < PAIRED) {
        const int e = cx < PAIRED ? x : y, o = cx < PAIRED ? y : x;
        const u64 ce = cx < PAIRED ? cx : cy;
        const int m = static_cast<int>((cx < PAIRED ? cy : cx) - PAIRED);
        k = with(with(with(k, m, ce), e, FULL), o, FULL);
        return true;
    }
    if (cx - PAIRED == static_cast<u64>(y)) return false;  // a cycle
    const int mx = static_cast<int>(cx - PAIRED), my = static_cast<int>(cy - PAIRED);
    k = with(with(with(with(k, x, FULL), y, FULL), mx, PAIRED + my), my, PAIRED + mx);
    return true;
}

// --- The order of the squares --------------------------------------------------

struct plan {
    int n;
    int square[64];
    int slot[64];
    int back[64][8];  // slots of the neighbours taken before
    int backs[64];
    int leave[64][SLOTS];  // slots whose squares have no neighbour after this step
    int leaves[64];
};

// Builds the order from start that keeps the frontier smallest, one square at
// a time; returns its cost (a rough count of states), or 0 when it needs
// more than SLOTS slots.
double greedy(u64 region, int start, int order[64])
{
    u64 rest[64];
    for (u64 x = region; x; x &= x - 1) {
        const int b = std::countr_zero(x);
        rest[b] = knight.to[b] & region;
    }
    u64 taken = 0, frontier = 0;
    double cost = 0;
    const int n = std::popcount(region);
    for (int i = 0; i < n; ++i) {
        int chosen = start;
        if (i > 0) {
            int best = 1 << 30;
            // Frontier squares with one neighbour still to come leave the
            // frontier when that neighbour is taken.
            u64 lone = 0;
            for (u64 y = frontier; y; y &= y - 1)
                if (std::has_single_bit(rest[std::countr_zero(y)])) lone |= y & (0 - y);
            for (u64 x = region & ~taken; x; x &= x - 1) {
                const int u = std::countr_zero(x);
                const int f = std::popcount(frontier) + (rest[u] != 0) - std::popcount(lone & knight.to[u]);
                // Smallest frontier first; then the square with the fewest
                // neighbours still to come, which the frontier takes on.
                const bool joined = (knight.to[u] & taken) != 0;
                const int score = f * 64 + (joined ? 0 : 4096) + std::popcount(rest[u]);
                if (score < best) {
                    best = score;
                    chosen = u;
                }
            }
        }
        if (std::popcount(frontier) + 1 > SLOTS) return 0;
        order[i] = chosen;
        taken |= bit(chosen);
        frontier |= bit(chosen);
        for (u64 y = knight.to[chosen] & region; y; y &= y - 1) rest[std::countr_zero(y)] &= ~bit(chosen);
        for (u64 y = frontier; y; y &= y - 1)
            if (!rest[std::countr_zero(y)]) frontier &= ~(y & (0 - y));
        const int f = std::popcount(frontier);
        cost += static_cast<double>(u64{1} << (2 * f));
    }
    return cost;
}

constexpr int ALL_STARTS = 22;

bool make_plan(u64 region, plan& p)
{
    int order[64], best_order[64];
    double best = 0;
    const int n = std::popcount(region);
    // Starts at the region's extremes: the first and last square by rows and
    // by files, where a frontier starts small.
    u64 starts = region & (0 - region);
    starts |= bit(63 - std::countl_zero(region));
    u64 transposed = 0;
    for (u64 x = region; x; x &= x - 1) {
        const int b = std::countr_zero(x);
        transposed |= bit((b & 7) * 8 + (b >> 3));
    }
    const int first_t = std::countr_zero(transposed), last_t = 63 - std::countl_zero(transposed);
    starts |= bit((first_t & 7) * 8 + (first_t >> 3)) | bit((last_t & 7) * 8 + (last_t >> 3));
    if (n >= ALL_STARTS) starts = region;  // there the order pays for more tries
    for (u64 x = starts; x; x &= x - 1) {
        const double cost = greedy(region, std::countr_zero(x), order);
        if (cost > 0 && (best == 0 || cost < best)) {
            best = cost;
            std::memcpy(best_order, order, sizeof order);
        }
    }
    if (best == 0) return false;

    int position[64];
    for (int i = 0; i < n; ++i) position[best_order[i]] = i;
    int last[64];  // the step of each square's last neighbour, or its own
    for (int j = 0; j < n; ++j) {
        last[j] = j;
        for (u64 y = knight.to[best_order[j]] & region; y; y &= y - 1)
            if (position[std::countr_zero(y)] > last[j]) last[j] = position[std::countr_zero(y)];
    }
    p.n = n;
    unsigned free_slots = (1U << SLOTS) - 1;
    int slot_at[64];
    for (int i = 0; i < n; ++i) {
        const int b = best_order[i];
        p.square[i] = b;
        p.slot[i] = slot_at[i] = std::countr_zero(free_slots);
        free_slots &= free_slots - 1;
        p.backs[i] = 0;
        p.leaves[i] = 0;
        for (u64 y = knight.to[b] & region; y; y &= y - 1) {
            const int j = position[std::countr_zero(y)];
            if (j < i) p.back[i][p.backs[i]++] = slot_at[j];
        }
        // squares whose last neighbour is b, and b if it has none to come
        for (int j = 0; j <= i; ++j) {
            if (last[j] == i) {
                p.leave[i][p.leaves[i]++] = slot_at[j];
                free_slots |= 1U << slot_at[j];
            }
        }
    }
    return true;
}

// --- The states ------------------------------------------------------------------

constexpr int TABLE_BITS = 19;  // twice the states, so that probes stay short
constexpr int FIRST_BITS = 8;

// A place holds the complement of its key, so that the zeroed tables start
// empty: no set of codes fills every nibble.
struct entry {
    u64 held;
    u64 ways;
};

// Only the first 2^bits places are in use, so that a step with few states
// stays in the cache; the table doubles when half of them are taken.
struct table {
    entry e[size_t{1} << TABLE_BITS];
    uint32_t used[PATHS_STATES];  // occupied places, in order of arrival
    int n;
    int bits;
};

constexpr size_t HUGE_PAGE = size_t{2} << 20;
alignas(HUGE_PAGE) table tables[2];
entry moving[PATHS_STATES / 2];

inline size_t place(u64 key, int bits) { return (key * 0x9E3779B97F4A7C15) >> (64 - bits); }

inline void put_new(table& t, u64 held, u64 ways)
{
    const size_t mask = (size_t{1} << t.bits) - 1;
    size_t i = place(~held, t.bits);
    while (t.e[i].held != 0) i = (i + 1) & mask;
    t.e[i] = {held, ways};
    t.used[t.n++] = static_cast<uint32_t>(i);
}

void grow(table& t)
{
    const int n = t.n;
    for (int i = 0; i < n; ++i) {
        moving[i] = t.e[t.used[i]];
        t.e[t.used[i]].held = 0;
    }
    t.n = 0;
    ++t.bits;
    for (int i = 0; i < n; ++i) put_new(t, moving[i].held, moving[i].ways);
}

inline bool add(table& t, u64 key, u64 ways)
{
    const size_t mask = (size_t{1} << t.bits) - 1;
    size_t i = place(key, t.bits);
    while (true) {
        entry& e = t.e[i];
        if (e.held == ~key) {
            e.ways += ways;
            return true;
        }
        if (e.held == 0) break;
        i = (i + 1) & mask;
    }
    if (2 * (t.n + 1) > (1 << t.bits)) {
        if (t.bits == TABLE_BITS) return false;
        grow(t);
        put_new(t, ~key, ways);
        return true;
    }
    t.e[i] = {~key, ways};
    t.used[t.n++] = static_cast<uint32_t>(i);
    return true;
}

void clear(table& t)
{
    for (int i = 0; i < t.n; ++i) t.e[t.used[i]].held = 0;
    t.n = 0;
    t.bits = FIRST_BITS;
}

}  // namespace

bool count_paths(int b, uint64_t region, uint64_t& calls)
{
    static const bool advised = madvise(tables, sizeof tables, MADV_HUGEPAGE) == 0;
    (void)advised;
    // The order depends on the squares alone, not on which is the start: the
    // moves of one state into a region share it.
    static u64 planned = 0;
    static bool planned_fits = false;
    static plan p;
    const u64 all = region | bit(b);
    if (all != planned) {
        planned = all;
        planned_fits = make_plan(all, p);
    }
    if (!planned_fits) return false;

    table* now = &tables[0];
    table* next = &tables[1];
    if (now->bits == 0) now->bits = next->bits = FIRST_BITS;
    add(*now, 0, 1);
    u64 total = 0;
    bool full = false;
    for (int i = 0; i < p.n && !full; ++i) {
        const int x = p.slot[i];
        const int* leave = p.leave[i];
        const int leaves = p.leaves[i];
        // The square's steps are decided; then the squares that take no
        // more steps leave the frontier, and an open end among them becomes
        // the last square of the path.
        u64 gone = 0;  // the nibbles of the squares that leave
        for (int j = 0; j < leaves; ++j) gone |= u64{15} << (4 * leave[j]);
        auto settle = [&](u64 k, u64 ways, bool closed) {
            if (closed) {
                if (!(k & OPEN_ENDS)) total += ways;
                return;
            }
            // Mostly the leaving squares are unused or full and just go.
            if (!(k & gone & OPEN_ENDS)) {
                if (!add(*next, k & ~gone, ways)) full = true;
                return;
            }
            for (int j = 0; j < leaves; ++j) {
                const int q = leave[j];
                const u64 c = code(k, q);
                k = with(k, q, UNUSED);
                if (c <= FULL) continue;
                if (c == TO_LAST) return;  // two last squares
                if (c == TO_START) {
                    if (!(k & OPEN_ENDS)) total += ways;
                    return;
                }
                if (holds(k, TO_LAST)) return;
                k = with(k, static_cast<int>(c - PAIRED), TO_LAST);
            }
            if (!add(*next, k, ways)) full = true;
        };
        while (next->bits < TABLE_BITS && (1 << next->bits) < 2 * now->n) ++next->bits;
        const u64 first = p.square[i] == b ? TO_START : UNUSED;
        for (int s = 0; s < now->n; ++s) {
            const entry& e = now->e[now->used[s]];
            const u64 k0 = with(~e.held, x, first);
            settle(k0, e.ways, false);
            for (int a = 0; a < p.backs[i]; ++a) {
                u64 k1 = k0;
                bool closed = false;
                if (!join(k1, x, p.back[i][a], closed)) continue;
                settle(k1, e.ways, closed);
                if (closed) continue;
                for (int c = a + 1; c < p.backs[i]; ++c) {
                    u64 k2 = k1;
                    bool closed2 = false;
                    if (join(k2, x, p.back[i][c], closed2)) settle(k2, e.ways, closed2);
                }
            }
        }
        clear(*now);
        std::swap(now, next);
    }
    clear(*now);
    clear(*next);
    if (full) return false;
    calls = total;
    return true;
}
