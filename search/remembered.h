// States of the search remembered whole, with every tour they complete, so
// that meeting one again hands over its tours without searching. A state is
// a square (as a bit) and the free squares after it; its tours are the squares
// that follow it, in the order found.
//
// The search reads and writes them through one look-up, a storage policy of
// two forms with the same members:
// - own_states: one search's own, read directly;
// - shared_view: one search's handle on shared_states, which several searches
//   on threads of their own read and write at once, so that a state one of
//   them has searched is replayed by all.
// The members: find() gives a stored state, put() stores one whose tours fit
// its entry, reserve() places the bytes of one whose tours do not, prefetch()
// and prefetch_to_write() fetch an entry ahead of its use, FETCH_AHEAD says
// how many moves ahead the search fetches, and forget() drops every state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// A state whose tours hold at most INLINE_SQUARES squares after it in all
// keeps them in its entry, 6 bits each: most replays that hand over tours
// then need no second fetch, from the ring.
constexpr int INLINE_SQUARES = 21;

constexpr bool held_inline(uint32_t tours, int n) { return tours * static_cast<uint32_t>(n) <= INLINE_SQUARES; }

struct alignas(32) entry {
    u64 free;
    uint32_t tours;
    // The square, 0 when empty; shared, above it a count of the entry's
    // writes, odd while one is under way.
    uint32_t mark;
    u64 held[2];  // the tours' squares (as bits) when they fit, else held[0] is their ring position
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

inline u64 mix(u64 free, int b)
{
    u64 h = (free ^ (free >> 31)) * 0x9E3779B97F4A7C15 + static_cast<u64>(b) * 0xC2B2AE3D27D4EB4F;
    return h ^ (h >> 29);
}

inline u128 held_of(u64 low, u64 high) { return static_cast<u128>(high) << 64 | low; }

// Fetches the line at p ahead of its use. g++ 12 takes a loop of
// __builtin_prefetch alone for a loop that does nothing and drops it, and the
// search's fetches of the states below are such loops: on x86 the fetch is an
// instruction it must keep.
inline void fetch(const void* p)
{
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

inline void fetch_to_write(const void* p)
{
#if defined(__x86_64__) && defined(__PRFCHW__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// Memory for a table or ring, zeroed, on huge pages where the system allows:
// the table is read at random, and its reads then miss few page-table walks.
struct huge_block {
    explicit huge_block(size_t bytes) : bytes(bytes), at(reserve_huge_pages(bytes, 0))
    {
        if (at == nullptr) throw std::bad_alloc();
    }
    ~huge_block() { release_pages(at, bytes); }
    huge_block(const huge_block&) = delete;
    huge_block& operator=(const huge_block&) = delete;
    const size_t bytes;
    void* const at;
};

// One search's own states. Its table, 16 MiB, sits mostly in the processor's
// shared cache: fetched one move ahead, the children's entries arrive while
// the search looks at the free squares below.
class own_states {
public:
    static constexpr int FETCH_AHEAD = 1;
    static constexpr int TABLE_BITS = 19;  // ample for a third of the counts
    static constexpr size_t ARENA_BYTES = size_t{36} << 20;
    static constexpr size_t STATE_BYTES = ARENA_BYTES / 16;  // the largest state kept in the ring

    own_states()
        : table_memory_(sizeof(entry) << TABLE_BITS),
          arena_memory_(ARENA_BYTES),
          table_(static_cast<entry*>(table_memory_.at)),
          arena_(static_cast<uint8_t*>(arena_memory_.at))
    {
    }

    // Bytes of the table and the ring.
    static constexpr size_t bytes() { return (sizeof(entry) << TABLE_BITS) + ARENA_BYTES; }

    void prefetch(int b, u64 free) const { fetch(&slot(b, free)); }
    void prefetch_to_write(int, u64) const {}

    [[gnu::always_inline]] bool find(int b, u64 free, int n, stored& s) const
    {
        const entry& e = slot(b, free);
        if (e.mark != static_cast<uint32_t>(square_at(b)) || e.free != free) return false;
        s.tours = e.tours;
        s.held = held_of(e.held[0], e.held[1]);
        if (held_inline(s.tours, n)) return true;
        // The ring's size is a constant: no division.
        if (head_ - e.held[0] > ARENA_BYTES) return false;
        s.tails = arena_ + e.held[0] % ARENA_BYTES;
        return true;
    }

    void put(int b, u64 free, uint32_t tours, u128 held)
    {
        slot(b, free) = {
            free, tours, static_cast<uint32_t>(square_at(b)), {static_cast<u64>(held), static_cast<u64>(held >> 64)}};
    }

    // Where bytes of a state's tours go, their position in at; nullptr if
    // nowhere. A state never wraps round the ring's end.
    uint8_t* reserve(size_t bytes, u64& at)
    {
        if (bytes > STATE_BYTES) return nullptr;
        at = head_ % ARENA_BYTES + bytes > ARENA_BYTES ? head_ + (ARENA_BYTES - head_ % ARENA_BYTES) : head_;
        head_ = at + bytes;
        return arena_ + at % ARENA_BYTES;
    }

    void forget()
    {
        std::memset(table_, 0, sizeof(entry) << TABLE_BITS);
        head_ = 0;
    }

private:
    entry& slot(int b, u64 free) const { return table_[mix(free, b) >> (64 - TABLE_BITS)]; }

    huge_block table_memory_, arena_memory_;
    entry* const table_;
    uint8_t* const arena_;
    u64 head_ = 0;  // the ring's head: positions grow without end
};

// The states that the searches on several threads share: a table and a ring
// of their tours, cut in stretches, each written by one search at a time:
// the one that holds it.
class shared_states {
public:
    static constexpr size_t STRETCH = size_t{1} << 20;
    // Large enough that the states the searches meet again stay until they
    // are met: half of it delivers the tours measurably later, and each
    // search's own states far later.
    static constexpr int TABLE_BITS = 23;
    static constexpr size_t ARENA_BYTES = size_t{576} << 20;

    // Tests choose tables so small that entries are overwritten and the ring
    // comes round all the time.
    explicit shared_states(int table_bits = TABLE_BITS, size_t arena_bytes = ARENA_BYTES)
        : table_bits(table_bits),
          ring_bytes(arena_bytes),
          stretches(arena_bytes / STRETCH),
          table_memory_(sizeof(entry) << table_bits),
          arena_memory_(arena_bytes),
          table(static_cast<entry*>(table_memory_.at)),
          arena(static_cast<uint8_t*>(arena_memory_.at)),
          held(new std::atomic<uint32_t>[stretches] {})
    {
        if (stretches < 2 || arena_bytes % STRETCH != 0) throw std::invalid_argument("the ring holds whole stretches");
    }

    static size_t bytes(int table_bits = TABLE_BITS, size_t arena_bytes = ARENA_BYTES)
    {
        return (sizeof(entry) << table_bits) + arena_bytes;
    }

    // Drops every state; only while no search uses them.
    void forget()
    {
        std::memset(table, 0, sizeof(entry) << table_bits);
        at.store(0);
        for (size_t i = 0; i < stretches; ++i) held[i].store(0);
    }

    const int table_bits;
    const u64 ring_bytes;
    const size_t stretches;

private:
    huge_block table_memory_, arena_memory_;

public:
    entry* const table;
    uint8_t* const arena;
    std::atomic<u64> at{0};                               // the ring's head: stretches taken so far, as bytes
    const std::unique_ptr<std::atomic<uint32_t>[]> held;  // 1 while a search holds the stretch
};

// One search's handle on shared states. The states are in main memory, and a
// child's entry would be looked up before its fetch is back: the search
// fetches those three moves down instead. An entry is read whole or not at
// all, and tours read from the ring are kept only if the ring has not come
// round past them meanwhile.
class shared_view {
public:
    static constexpr int FETCH_AHEAD = 3;
    // The largest state kept, in bytes of the ring: a quarter of a stretch,
    // so that little of one is left unused.
    static constexpr size_t STATE_BYTES = shared_states::STRETCH / 4;

    explicit shared_view(shared_states& s)
        : s_(s),
          table_(s.table),
          arena_(s.arena),
          ring_bytes_(s.ring_bytes),
          shift_(64 - s.table_bits),
          copy_(new uint8_t[STATE_BYTES])
    {
    }
    // Bytes of this search's own.
    static constexpr size_t bytes() { return STATE_BYTES; }
    ~shared_view() { give_back(); }
    shared_view(const shared_view&) = delete;
    shared_view& operator=(const shared_view&) = delete;

    void prefetch(int b, u64 free) const { fetch(&slot(b, free)); }
    // A state's entry is taken for writing while the search goes on below
    // it, so that the write that stores it seldom waits on the other searches.
    void prefetch_to_write(int b, u64 free) const { fetch_to_write(&slot(b, free)); }

    [[gnu::always_inline]] bool find(int b, u64 free, int n, stored& s)
    {
        entry& e = slot(b, free);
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
        if (bytes > STATE_BYTES || s_.at.load(std::memory_order_acquire) - low > ring_bytes_) return false;
        std::memcpy(copy_.get(), arena_ + low % ring_bytes_, bytes);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s_.at.load(std::memory_order_relaxed) - low > ring_bytes_) return false;
        s.tails = copy_.get();
        return true;
    }

    // Stores a state, unless another search is writing its entry.
    void put(int b, u64 free, uint32_t tours, u128 held)
    {
        entry& e = slot(b, free);
        std::atomic_ref mark(e.mark);
        uint32_t before = mark.load(std::memory_order_relaxed);
        if ((before & MARK_WRITE) != 0) return;
        const uint32_t writes = before & ~MARK_SQUARE;
        if (!mark.compare_exchange_strong(before, writes + MARK_WRITE, std::memory_order_acq_rel)) return;
        std::atomic_ref(e.free).store(free, std::memory_order_relaxed);
        std::atomic_ref(e.tours).store(tours, std::memory_order_relaxed);
        std::atomic_ref(e.held[0]).store(static_cast<u64>(held), std::memory_order_relaxed);
        std::atomic_ref(e.held[1]).store(static_cast<u64>(held >> 64), std::memory_order_relaxed);
        mark.store(writes + 2 * MARK_WRITE + static_cast<uint32_t>(square_at(b)), std::memory_order_release);
    }

    // Where bytes of a state's tours go, in the stretch this search holds,
    // their position in at; nullptr if nowhere.
    uint8_t* reserve(size_t bytes, u64& at)
    {
        if (bytes > STATE_BYTES) return nullptr;
        if (head_ + bytes > end_ && !take_stretch()) return nullptr;
        at = head_;
        head_ += bytes;
        return arena_ + at % ring_bytes_;
    }

    // Only while no other search uses the states.
    void forget()
    {
        give_back();
        s_.forget();
    }

private:
    entry& slot(int b, u64 free) const { return table_[mix(free, b) >> shift_]; }

    void give_back()
    {
        if (held_ >= 0) s_.held[held_].store(0, std::memory_order_release);
        held_ = -1;
        head_ = end_ = 0;
    }

    // A stretch is taken at the head and held until the next is taken; one
    // still held when the head comes round to it again is passed over, so
    // that a slow search never writes where another has stored states since:
    // the tours at a position are intact while the head has not come round
    // past it, which is what find checks. The shared head, which every search
    // would otherwise wait on, moves seldom.
    bool take_stretch()
    {
        give_back();
        for (size_t tries = 0; tries < s_.stretches; ++tries) {
            const u64 at = s_.at.fetch_add(shared_states::STRETCH, std::memory_order_acq_rel);
            const auto i = static_cast<int>(at / shared_states::STRETCH % s_.stretches);
            uint32_t free = 0;
            if (!s_.held[i].compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
            // Taken this late, the stretch may already have been taken again
            // further on and hold newer states.
            if (s_.at.load(std::memory_order_acquire) - at > s_.ring_bytes) {
                s_.held[i].store(0, std::memory_order_release);
                continue;
            }
            held_ = i;
            head_ = at;
            end_ = at + shared_states::STRETCH;
            return true;
        }
        return false;
    }

    shared_states& s_;
    // The shared places read at every look-up, held here: one load fewer.
    entry* const table_;
    uint8_t* const arena_;
    const u64 ring_bytes_;
    const int shift_;
    int held_ = -1;           // the stretch held, -1 for none
    u64 head_ = 0, end_ = 0;  // where the held stretch's free part starts, and its end
    // A state's tours are copied out of the ring before they are handed over,
    // so that a writer coming round cannot change them half-way.
    const std::unique_ptr<uint8_t[]> copy_;
};

}  // namespace remembered
