// States of the search remembered whole, with every tour they complete, so
// that meeting one again hands over its tours without searching. A state is
// a square (as a bit) and the free squares after it; its tours are the squares
// that follow it, in the order found. Included by the search alone: the
// look-ups and replays are inlined into its nodes.
//
// Use: start() before a search. At a node with n free squares, whole(n) says
// whether the state is kept; find() gives a stored one, whose tours replay()
// hands over; otherwise open() before searching below it, tour_done() at every
// tour completed meanwhile, close() when the node is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "process.h"
#include "squares.h"

namespace remembered {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Free squares of the states remembered whole: every third count from 6 to
// 21. A state between two such counts is searched for a level or two and its
// children are replayed, but each tour is copied into a third as many records
// and a third as many look-ups wait on memory: a quarter less time than every
// count.
constexpr int FEWEST = 6;
constexpr int MOST = 21;
constexpr int STEP = 3;

constexpr bool whole(int n) { return n >= FEWEST && n <= MOST && (n - FEWEST) % STEP == 0; }

constexpr int TABLE_BITS = 19;  // 16 MiB, ample for a third of the counts
constexpr size_t ARENA_BYTES = size_t{36} << 20;
constexpr size_t LOG_TOURS = size_t{1} << 16;

// A state whose tours hold at most INLINE_SQUARES squares after it in all
// keeps them in its entry, 6 bits each: most replays that hand over tours
// then need no second fetch, from the arena.
constexpr int INLINE_SQUARES = 21;

constexpr bool held_inline(uint32_t tours, int n) { return tours * static_cast<uint32_t>(n) <= INLINE_SQUARES; }

struct alignas(32) entry {
    u64 free;
    uint32_t tours;
    int32_t square;  // the square, 0 when empty
    u128 held;       // the tours' squares (as bits) when they fit, else their arena position
};

// The table is read at random: on huge pages its reads miss few page-table
// walks.
alignas(HUGE_PAGE) inline entry table[size_t{1} << TABLE_BITS];

// Tours of remembered states: the squares after the state, as bits, 1 byte
// each. A ring: positions grow without end and a state's tours are gone once
// the ring has come round past them.
alignas(HUGE_PAGE) inline uint8_t arena[ARENA_BYTES];
inline u64 arena_head;

// Tours completed while a remembered state is being searched: the last MOST
// squares of each path, as bits.
struct logged_tour {
    uint8_t tail[MOST];
};
inline logged_tour tour_log[LOG_TOURS];
inline size_t log_size;
inline bool log_lost;  // a tour did not fit: states open now cannot be remembered
inline int open_states;

inline u64 mix(u64 free, int b)
{
    u64 h = (free ^ (free >> 31)) * 0x9E3779B97F4A7C15 + static_cast<u64>(b) * 0xC2B2AE3D27D4EB4F;
    return h ^ (h >> 29);
}

inline entry& slot(int b, u64 free) { return table[mix(free, b) >> (64 - TABLE_BITS)]; }

// Fetches the place of a state ahead of its look-up.
inline void prefetch(int b, u64 free) { __builtin_prefetch(&slot(b, free)); }

// The stored state of square bit b with n free squares, or nullptr.
inline const entry* find(int b, u64 free, int n)
{
    const entry& e = slot(b, free);
    if (e.square != square_at(b) || e.free != free) return nullptr;
    if (!held_inline(e.tours, n) && arena_head - static_cast<u64>(e.held) > ARENA_BYTES) return nullptr;
    return &e;
}

// A search starts with no state open; one left by an exception is dropped.
inline void start()
{
    open_states = 0;
    log_size = 0;
    log_lost = false;
}

// Opens a state about to be searched; returns where its tours start in the log.
inline size_t open()
{
    ++open_states;
    return log_size;
}

// Logs a completed path's tail for the states open.
inline void tour_done(const int* path)
{
    if (!open_states) return;
    if (log_size == LOG_TOURS) {
        log_lost = true;
        return;
    }
    logged_tour& t = tour_log[log_size++];
    for (int i = 0; i < MOST; ++i) t.tail[i] = static_cast<uint8_t>(bit_of(path[SQUARES - MOST + i]));
}

// The squares after a state of N free squares, for tours from..to of the
// log: N is one of the sizes remembered whole, and a copy of a size fixed
// here is a few moves where one of a size known only at run time is a slow
// string instruction.
template <int N = FEWEST>
void copy_tails(int n, uint8_t* p, size_t from, size_t to)
{
    if constexpr (N <= MOST) {
        if (n != N) return copy_tails<N + STEP>(n, p, from, to);
        for (size_t i = from; i < to; ++i, p += N) std::memcpy(p, tour_log[i].tail + (MOST - N), N);
    }
}

inline void store(int b, u64 free, int n, size_t first)
{
    if (log_lost) return;
    const size_t held_tours = log_size - first;
    if (held_inline(static_cast<uint32_t>(held_tours), n)) {
        u128 held = 0;
        int at = 0;
        for (size_t i = first; i < log_size; ++i)
            for (int j = MOST - n; j < MOST; ++j, at += 6) held |= static_cast<u128>(tour_log[i].tail[j]) << at;
        slot(b, free) = {free, static_cast<uint32_t>(held_tours), square_at(b), held};
        return;
    }
    const size_t bytes = held_tours * n;
    if (bytes > ARENA_BYTES / 16) return;
    u64 where = arena_head;
    if (where % ARENA_BYTES + bytes > ARENA_BYTES) where += ARENA_BYTES - where % ARENA_BYTES;
    copy_tails(n, arena + where % ARENA_BYTES, first, log_size);
    arena_head = where + bytes;
    slot(b, free) = {free, static_cast<uint32_t>(held_tours), square_at(b), where};
}

// Closes the state opened at log position first, storing it with its tours.
inline void close(int b, u64 free, int n, size_t first)
{
    store(b, free, n, first);
    if (--open_states == 0) {
        log_size = 0;
        log_lost = false;
    }
}

// Writes each tour of a stored state of n free squares in turn into
// path[0..n) as square numbers and calls tour() after each, with n fixed
// here as in copy_tails.
template <int N = FEWEST, typename Tour>
void replay(const entry& e, int* path, int n, Tour tour)
{
    if constexpr (N <= MOST) {
        if (n != N) return replay<N + STEP>(e, path, n, tour);
        if (held_inline(e.tours, N)) {
            u128 held = e.held;
            for (uint32_t i = 0; i < e.tours; ++i) {
                for (int j = 0; j < N; ++j, held >>= 6) path[j] = square_at(static_cast<int>(held & 63));
                tour();
            }
            return;
        }
        const uint8_t* p = arena + static_cast<u64>(e.held) % ARENA_BYTES;
        for (uint32_t i = 0; i < e.tours; ++i, p += N) {
            for (int j = 0; j < N; ++j) path[j] = square_at(p[j]);
            tour();
        }
    }
}

// Forgets every state, so that the next search starts cold.
inline void forget()
{
    std::memset(table, 0, sizeof table);
    arena_head = 0;
}

}  // namespace remembered
