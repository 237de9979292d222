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

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "process.h"
#include "squares.h"

namespace remembered {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Built for the lab's worker processes (LEAPTRAIL_SHARED_STATES), the
// states can be put in memory that the processes share once they are forked
// (share()): a state one of them has searched is then replayed by all. Several
// processes then write the table and the ring at once, so an entry is read
// whole or not at all, and tours read from the ring are kept only if the ring
// has not come round past them meanwhile. Built for Leaptrail, the states are
// the process's own, and the search reads them directly.
#if defined(LEAPTRAIL_SHARED_STATES)
constexpr bool SHARED = true;
#else
constexpr bool SHARED = false;
#endif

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
// Shared by many processes, which meet as many states between them as one
// alone in a fraction of the time, the table and the ring are larger: with
// 14 processes a billion tours from A8 took 7.1 s with 256 MiB and 576 MiB,
// 8.0 s with half that, 11 to 12 s with each process's own states.
#if defined(LEAPTRAIL_SHARED_SMALL)
// For tests: so small that entries are overwritten, the ring comes round and
// its stretches are all held all the time.
constexpr int SHARED_TABLE_BITS = 8;
constexpr size_t SHARED_ARENA_BYTES = size_t{4} << 20;
#else
constexpr int SHARED_TABLE_BITS = 23;
constexpr size_t SHARED_ARENA_BYTES = size_t{576} << 20;
#endif
// Shared, the ring is cut in stretches, each written by one process at a
// time: the one that holds it.
constexpr size_t STRETCH = size_t{1} << 20;
constexpr size_t SHARED_STRETCHES = SHARED_ARENA_BYTES / STRETCH;
static_assert(ARENA_BYTES % STRETCH == 0 && SHARED_ARENA_BYTES % STRETCH == 0, "stretches tile the ring");
// The largest state kept, in bytes of the ring: alone, a sixteenth of it;
// shared, a quarter of a stretch, so that little of one is left unused.
constexpr size_t STATE_BYTES = ARENA_BYTES / 16;
constexpr size_t SHARED_STATE_BYTES = STRETCH / 4;

// A state whose tours hold at most INLINE_SQUARES squares after it in all
// keeps them in its entry, 6 bits each: most replays that hand over tours
// then need no second fetch, from the arena.
constexpr int INLINE_SQUARES = 21;

constexpr bool held_inline(uint32_t tours, int n) { return tours * static_cast<uint32_t>(n) <= INLINE_SQUARES; }

struct alignas(32) entry {
    u64 free;
    uint32_t tours;
    // The square, 0 when empty; shared, above it a count of the entry's
    // writes, odd while one is under way.
    uint32_t mark;
    u64 held[2];  // the tours' squares (as bits) when they fit, else held[0] is their arena position
};

constexpr uint32_t MARK_SQUARE = 0xFF;
constexpr uint32_t MARK_WRITE = 0x100;

// A stored state as find hands it over: its tours, and their squares either
// in held or from tails on.
struct stored {
    uint32_t tours;
    u128 held;
    const uint8_t* tails = nullptr;
};

// The table is read at random: on huge pages its reads miss few page-table
// walks.
alignas(HUGE_PAGE) inline entry own_table[size_t{1} << TABLE_BITS];

// Tours of remembered states: the squares after the state, as bits, 1 byte
// each. A ring: positions grow without end and a state's tours are gone once
// the ring has come round past them.
alignas(HUGE_PAGE) inline uint8_t own_arena[ARENA_BYTES];
inline u64 arena_head;  // the ring's head; shared, where this process's stretch goes on

struct shared_head {
    std::atomic<u64> at;                           // the ring's head: stretches taken so far, as bytes
    std::atomic<uint32_t> held[SHARED_STRETCHES];  // 1 while a process holds the stretch
};
static_assert(SHARED_STRETCHES >= 2 && sizeof(shared_head) <= HUGE_PAGE);

// Where the states are: the process's own, or shared ones once share() has
// made them. Built for Leaptrail, constants.
#if defined(LEAPTRAIL_SHARED_STATES)
inline entry* table = own_table;
inline uint8_t* arena = own_arena;
inline int table_shift = 64 - TABLE_BITS;
inline u64 ring_bytes = ARENA_BYTES;
inline shared_head* ring = nullptr;  // set once shared
#else
constexpr entry* table = own_table;
constexpr uint8_t* arena = own_arena;
constexpr int table_shift = 64 - TABLE_BITS;
constexpr u64 ring_bytes = ARENA_BYTES;
constexpr shared_head* ring = nullptr;
#endif

inline bool shared_now() { return SHARED && ring != nullptr; }

// Shared, a state's tours are copied out of the ring before they are handed
// over, so that a writer coming round cannot change them half-way.
inline uint8_t ring_copy[SHARED ? SHARED_STATE_BYTES : 1];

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

inline entry& slot(int b, u64 free)
{
    // Alone, the table is named itself: through the constant pointer, g++ 12
    // drops the prefetches of the slots.
    if constexpr (SHARED) return table[mix(free, b) >> table_shift];
    else return own_table[mix(free, b) >> table_shift];
}

// Fetches the place of a state ahead of its look-up.
inline void prefetch(int b, u64 free) { __builtin_prefetch(&slot(b, free)); }

inline u128 held_of(u64 low, u64 high) { return static_cast<u128>(high) << 64 | low; }

// Whether the state of square bit b with n free squares is stored; if so,
// puts it in s.
// Inlined into the node, where g++ would otherwise call the shared form.
[[gnu::always_inline]] inline bool find(int b, u64 free, int n, stored& s)
{
    entry& e = slot(b, free);
    if (!shared_now()) {
        if (e.mark != static_cast<uint32_t>(square_at(b)) || e.free != free) return false;
        s.tours = e.tours;
        s.held = held_of(e.held[0], e.held[1]);
        if (held_inline(s.tours, n)) return true;
        // The process's own ring, its size a constant: no division.
        if (arena_head - e.held[0] > ARENA_BYTES) return false;
        s.tails = own_arena + e.held[0] % ARENA_BYTES;
        return true;
    }
    // Built alone, what follows is never reached; not compiled, it cannot be
    // taken for a copy into the one-byte buffer.
    if constexpr (!SHARED) return false;
    const uint32_t mark = std::atomic_ref(e.mark).load(std::memory_order_acquire);
    if ((mark & MARK_SQUARE) != static_cast<uint32_t>(square_at(b))) return false;
    const u64 f = std::atomic_ref(e.free).load(std::memory_order_relaxed);
    s.tours = std::atomic_ref(e.tours).load(std::memory_order_relaxed);
    const u64 low = std::atomic_ref(e.held[0]).load(std::memory_order_relaxed);
    const u64 high = std::atomic_ref(e.held[1]).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (std::atomic_ref(e.mark).load(std::memory_order_relaxed) != mark || f != free) return false;
    s.held = held_of(low, high);
    if (held_inline(s.tours, n)) return true;
    // The ring's bytes at low are intact while no stretch past low plus the
    // ring's size has been taken; checked again once they are copied.
    const size_t bytes = static_cast<size_t>(s.tours) * static_cast<size_t>(n);
    if (bytes > SHARED_STATE_BYTES || ring->at.load(std::memory_order_acquire) - low > ring_bytes) return false;
    std::memcpy(ring_copy, arena + low % ring_bytes, bytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ring->at.load(std::memory_order_relaxed) - low > ring_bytes) return false;
    s.tails = ring_copy;
    return true;
}

// A search starts with no state open; one left by an exception is dropped.
inline void start()
{
    open_states = 0;
    log_size = 0;
    log_lost = false;
}

// Opens a state about to be searched; returns where its tours start in the log.
inline size_t open(int b, u64 free)
{
    // Shared, its entry is taken for writing while the search goes on below,
    // so that the write that stores it seldom waits on the other processes.
    if (shared_now()) __builtin_prefetch(&slot(b, free), 1);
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

// Puts a state in its entry; shared, only if no other process is writing it.
inline void put(int b, u64 free, uint32_t tours, u128 held)
{
    entry& e = slot(b, free);
    const auto low = static_cast<u64>(held), high = static_cast<u64>(held >> 64);
    if (!shared_now()) {
        e = {free, tours, static_cast<uint32_t>(square_at(b)), {low, high}};
        return;
    }
    std::atomic_ref mark(e.mark);
    uint32_t before = mark.load(std::memory_order_relaxed);
    if ((before & MARK_WRITE) != 0) return;
    const uint32_t writes = before & ~MARK_SQUARE;
    if (!mark.compare_exchange_strong(before, writes + MARK_WRITE, std::memory_order_acq_rel)) return;
    std::atomic_ref(e.free).store(free, std::memory_order_relaxed);
    std::atomic_ref(e.tours).store(tours, std::memory_order_relaxed);
    std::atomic_ref(e.held[0]).store(low, std::memory_order_relaxed);
    std::atomic_ref(e.held[1]).store(high, std::memory_order_relaxed);
    mark.store(writes + 2 * MARK_WRITE + static_cast<uint32_t>(square_at(b)), std::memory_order_release);
}

// Shared, a process takes a stretch of the ring at a time and places the
// states it stores in it, so that the shared head, which every process
// would otherwise wait on, moves seldom. A stretch is taken at the head and
// held until the next is taken; one still held when the head comes round to
// it again is passed over, so that a slow process never writes where another
// has stored states since: the tours at a position are intact while the head
// has not come round past it, which is what find checks.
inline u64 stretch_end;  // shared: the end of the stretch held; arena_head is where its free part starts
inline int held_stretch = -1;

// Takes the next stretch that is free, none if they are all held.
inline bool take_stretch()
{
    if (held_stretch >= 0) ring->held[held_stretch].store(0, std::memory_order_release);
    held_stretch = -1;
    for (size_t tries = 0; tries < SHARED_STRETCHES; ++tries) {
        const u64 at = ring->at.fetch_add(STRETCH, std::memory_order_acq_rel);
        const auto i = static_cast<int>(at / STRETCH % SHARED_STRETCHES);
        uint32_t free = 0;
        if (!ring->held[i].compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
        // Taken this late, the stretch may already have been taken again
        // further on and hold newer states.
        if (ring->at.load(std::memory_order_acquire) - at > ring_bytes) {
            ring->held[i].store(0, std::memory_order_release);
            continue;
        }
        held_stretch = i;
        arena_head = at;
        stretch_end = at + STRETCH;
        return true;
    }
    return false;
}

// The position after at where bytes fit before the ring's end.
inline u64 placed(u64 at, size_t bytes)
{
    return at % ARENA_BYTES + bytes > ARENA_BYTES ? at + (ARENA_BYTES - at % ARENA_BYTES) : at;
}

// Where in the ring a state's bytes go; false if nowhere.
inline bool reserve(size_t bytes, u64& where)
{
    if (shared_now()) {
        if (bytes > SHARED_STATE_BYTES) return false;
        if (arena_head + bytes > stretch_end && !take_stretch()) return false;
        where = arena_head;
        arena_head += bytes;
        return true;
    }
    where = placed(arena_head, bytes);
    arena_head = where + bytes;
    return true;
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
        put(b, free, static_cast<uint32_t>(held_tours), held);
        return;
    }
    const size_t bytes = held_tours * n;
    if (bytes > STATE_BYTES) return;
    u64 where = 0;
    if (!reserve(bytes, where)) return;
    copy_tails(n, shared_now() ? arena + where % ring_bytes : own_arena + where % ARENA_BYTES, first, log_size);
    put(b, free, static_cast<uint32_t>(held_tours), where);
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
void replay(const stored& s, int* path, int n, Tour tour)
{
    if constexpr (N <= MOST) {
        if (n != N) return replay<N + STEP>(s, path, n, tour);
        if (held_inline(s.tours, N)) {
            u128 held = s.held;
            for (uint32_t i = 0; i < s.tours; ++i) {
                for (int j = 0; j < N; ++j, held >>= 6) path[j] = square_at(static_cast<int>(held & 63));
                tour();
            }
            return;
        }
        const uint8_t* p = s.tails;
        for (uint32_t i = 0; i < s.tours; ++i, p += N) {
            for (int j = 0; j < N; ++j) path[j] = square_at(p[j]);
            tour();
        }
    }
}

// Forgets every state, so that the next search starts cold.
inline void forget()
{
    std::memset(table, 0, sizeof(entry) << (64 - table_shift));
    arena_head = stretch_end = 0;
    if (shared_now()) {
        // Only while no other process uses the states.
        ring->at.store(0);
        for (auto& h : ring->held) h.store(0);
        held_stretch = -1;
    }
}

// Puts the states in memory that processes forked from here on share with
// this one, forgetting those of this process. False if the system refuses
// (the states are then this process's own) or if the search is built alone.
inline bool share()
{
#if defined(LEAPTRAIL_SHARED_STATES)
    if (ring != nullptr) return true;
    const size_t table_bytes = sizeof(entry) << SHARED_TABLE_BITS;
    void* at = mmap(nullptr, HUGE_PAGE + table_bytes + SHARED_ARENA_BYTES, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
    auto* base = static_cast<uint8_t*>(at);
    ring = new (base) shared_head{};
    table = reinterpret_cast<entry*>(base + HUGE_PAGE);
    arena = base + HUGE_PAGE + table_bytes;
    table_shift = 64 - SHARED_TABLE_BITS;
    ring_bytes = SHARED_ARENA_BYTES;
    arena_head = stretch_end = 0;
    held_stretch = -1;
    // A process forked from this one starts with no stretch: this one holds it.
    pthread_atfork(nullptr, nullptr, [] {
        held_stretch = -1;
        arena_head = stretch_end = 0;
    });
    return true;
#else
    return false;
#endif
}

}  // namespace remembered
