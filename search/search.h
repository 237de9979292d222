// Depth-first enumeration of the open knight's tours that continue a partial
// path, in the order of the move list.
//
// A search is a value: it owns its path, its count of tours and its log of the
// states it is remembering, and reads and writes remembered states through
// the storage policy it is given (remembered.h). run() hands each tour to a
// sink and returns when the sink says stop or every tour has been found.
//
// The search visits the tours in the order of the move list, but it does not
// make most of the calls of the plain recursion over the list:
// - the free squares are a 64-bit set (bit_of, square_at);
// - a move into a state that provably holds no tour (a free square that
//   nothing can reach, two squares that could only be the last, a last square
//   of the wrong colour, free squares cut off from the rest) is not searched;
// - a state with a moderate number of free squares is remembered whole, with
//   every tour it completes, so that meeting it again replays the tours
//   without searching.
// Tours and their order are exactly those of the plain recursion; its calls
// are counted apart (calls_below).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "bitboard.h"
#include "move_list.h"
#include "remembered.h"
#include "squares.h"

// Calls of the plain recursion that the search of play makes from square with
// the given free squares (bit bit_of(s) for square s; square not among them),
// its own included: the number of paths that start on square and go on
// through free squares only.
uint64_t calls_below(int square, uint64_t free);

namespace search_detail {

using u64 = uint64_t;
using namespace bitboard;

struct move_tables {
    u64 knight[SQUARES];  // targets of square bit b
    // The move list row of square bit b, as bits; the places after its end
    // hold b itself, which is never among b's targets.
    int8_t order[SQUARES][8];
};

inline constexpr move_tables mt = [] {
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

}  // namespace search_detail

// The subtrees a search enters: every one, or, with FILTERS, those whose
// path's first `depth` squares a filter takes (depth at most 42, above the
// states remembered whole, so that every state kept holds all its tours).
struct every_subtree {
    static constexpr bool FILTERS = false;
    int depth = 0;
    bool takes(const int*) const { return true; }
};

template <class States, class Subtrees = every_subtree>
class tour_search {
public:
    // The states are the search's own: own_states are made here, a
    // shared_view from the shared_states it is given. The search is large
    // (its log of tours): it lives on the heap.
    template <class... Args>
    explicit tour_search(Args&&... args) : states_(std::forward<Args>(args)...)
    {
    }

    // Drops every remembered state, so that the next run starts cold (for
    // measurements; results never depend on it).
    void forget() { states_.forget(); }

    // Finds every tour that continues path[0..length) (1 to 64 distinct
    // squares), in order, and calls sink(tour) with each one's 64 squares;
    // sink returns whether to go on. Returns true once every tour has been
    // found, false when the sink said stop.
    template <class Sink>
    bool run(const int* path, int length, Sink&& sink)
    {
        if (length < 1 || length > SQUARES) throw std::invalid_argument("a partial path holds 1 to 64 squares");
        u64 free = ~u64{0};
        for (int i = 0; i < length; ++i) {
            const int s = path[i];
            if (s < 1 || s > SQUARES || (free & search_detail::bit(bit_of(s))) == 0)
                throw std::invalid_argument("a partial path holds distinct squares 1 to 64");
            free &= ~search_detail::bit(bit_of(s));
            path_[i] = s;
        }
        open_ = 0;
        log_size_ = 0;
        log_lost_ = false;
        // The ordered search assumes that its free squares and its square are
        // connected; a path that cut the board in two holds no tour.
        const int b = bit_of(path[length - 1]);
        if (free && search_detail::reach(search_detail::mt.knight[b] & free, free) != free) return true;
        // Kept for the run: the recursion then carries one argument less.
        sink_ = const_cast<void*>(static_cast<const void*>(&sink));
        return node<std::remove_reference_t<Sink>>(b, free, length);
    }

    // Bytes of the search and of its states' own memory.
    static constexpr size_t bytes() { return sizeof(tour_search) + States::bytes(); }

    // Tours found so far, by every run.
    uint64_t tours() const { return tours_; }

    // From now on, the subtrees entered are those s takes.
    void take_subtrees(const Subtrees& s) { subtrees_ = s; }

private:
    using u64 = uint64_t;

    // Tours completed while a remembered state is being searched: the last
    // MOST squares of each path, as bits.
    static constexpr size_t LOG_TOURS = size_t{1} << 16;
    struct logged_tour {
        uint8_t tail[remembered::MOST];
    };

    // A completed path: counted and handed to the sink; logged for the states
    // open if the search goes on.
    template <class Sink>
    bool finish()
    {
        ++tours_;
        if (!(*static_cast<Sink*>(sink_))(static_cast<const int*>(path_))) return false;
        log_tour();
        return true;
    }

    // Fetches the remembered states of the paths `levels` moves on from a
    // node whose free targets are targets and free squares free.
    template <int levels>
    [[gnu::always_inline]] void prefetch_below(u64 targets, u64 free) const
    {
        for (u64 x = targets; x; x &= x - 1) {
            const u64 below = free & ~(x & (0 - x));
            if constexpr (levels == 1) states_.prefetch(std::countr_zero(x), below);
            else prefetch_below<levels - 1>(search_detail::mt.knight[std::countr_zero(x)] & below, below);
        }
    }

    // Square bit b has just been placed as the depth-th square of the path;
    // free holds the squares not on the path, and b and free are in one
    // piece. Returns false once the sink has said stop.
    template <class Sink>
    bool node(int b, u64 free, int depth)
    {
        using namespace search_detail;
        // Stage 1: the square goes on the path; with no free square left the
        // path is a tour.
        path_[depth - 1] = square_at(b);
        if constexpr (Subtrees::FILTERS)
            if (depth == subtrees_.depth && !subtrees_.takes(path_)) return true;
        if (free == 0) return finish<Sink>();

        // Stage 2: a state remembered whole hands over its tours; one to be
        // remembered logs them from here on.
        const int n = std::popcount(free);
        const bool whole = remembered::whole(n);
        size_t first = 0;
        if (whole) {
            if (remembered::stored s; states_.find(b, free, n, s))
                return replay(s, path_ + depth, n, [&] { return finish<Sink>(); });
            states_.prefetch_to_write(b, free);
            ++open_;
            first = log_size_;
        }
        const auto done = [&] {
            if (whole) close(b, free, n, first);
            return true;
        };

        // Stage 3: states that sit mostly in the shared cache are fetched for
        // the children first of all, so that the look at the free squares
        // below hides the wait.
        const u64 next = mt.knight[b] & free;
        if constexpr (States::FETCH_AHEAD == 1)
            if (remembered::whole(n - 1)) prefetch_below<1>(next, free);

        // Stage 4: a state that provably holds no tour ends here. Every child
        // shares the free set (its square and the squares after it), so one
        // look at free serves them all.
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
            if (stranded || ((next & (next - 1)) != 0 && !joined(next, free))) return done();
        }

        // States in main memory are fetched further ahead, from the state
        // remembered whole above them, below the moves that are searched.
        if constexpr (States::FETCH_AHEAD > 1) {
            if (remembered::whole(n - States::FETCH_AHEAD)) {
                u64 searched = 0;
                for (u64 x = next; x; x &= x - 1)
                    if (!dead_end(std::countr_zero(x), single, n)) searched |= x & (0 - x);
                prefetch_below<States::FETCH_AHEAD>(searched, free);
            }
        }

        // Stage 5: the moves, in the order of the move list. The places of
        // the free targets in the row are found without a branch for each: a
        // branch on each place's square mispredicts often.
        unsigned places = 0;
        for (int i = 0; i < 8; ++i) places |= static_cast<unsigned>(next >> mt.order[b][i] & 1) << i;
        for (; places; places &= places - 1) {
            const int t = mt.order[b][std::countr_zero(places)];
            if (dead_end(t, single, n)) continue;
            // Stopped, the states open are left unstored: their tours are not
            // all logged.
            if (!node<Sink>(t, free & ~bit(t), depth + 1)) return false;
        }
        return done();
    }

    // Logs a completed path's tail for the states open.
    void log_tour()
    {
        if (!open_) return;
        if (log_size_ == LOG_TOURS) {
            log_lost_ = true;  // states open now cannot be remembered
            return;
        }
        logged_tour& t = log_[log_size_++];
        for (int i = 0; i < remembered::MOST; ++i)
            t.tail[i] = static_cast<uint8_t>(bit_of(path_[SQUARES - remembered::MOST + i]));
    }

    // The squares after a state of N free squares, for tours from..to of the
    // log: N is one of the sizes remembered whole, and a copy of a size fixed
    // here is a few moves where one of a size known only at run time is a
    // slow string instruction.
    template <int N = remembered::FEWEST>
    void copy_tails(int n, uint8_t* p, size_t from, size_t to) const
    {
        if constexpr (N <= remembered::MOST) {
            if (n != N) return copy_tails<N + remembered::STEP>(n, p, from, to);
            for (size_t i = from; i < to; ++i, p += N) std::memcpy(p, log_[i].tail + (remembered::MOST - N), N);
        }
    }

    // Closes the state opened at log position first, storing it with its
    // tours.
    void close(int b, u64 free, int n, size_t first)
    {
        if (!log_lost_) store(b, free, n, first);
        if (--open_ == 0) {
            log_size_ = 0;
            log_lost_ = false;
        }
    }

    void store(int b, u64 free, int n, size_t first)
    {
        const size_t held_tours = log_size_ - first;
        if (remembered::held_inline(static_cast<uint32_t>(held_tours), n)) {
            remembered::u128 held = 0;
            int at = 0;
            for (size_t i = first; i < log_size_; ++i)
                for (int j = remembered::MOST - n; j < remembered::MOST; ++j, at += 6)
                    held |= static_cast<remembered::u128>(log_[i].tail[j]) << at;
            states_.put(b, free, static_cast<uint32_t>(held_tours), held);
            return;
        }
        u64 where = 0;
        uint8_t* p = states_.reserve(held_tours * static_cast<size_t>(n), where);
        if (p == nullptr) return;
        copy_tails(n, p, first, log_size_);
        states_.put(b, free, static_cast<uint32_t>(held_tours), where);
    }

    // Writes each tour of a stored state of n free squares in turn into
    // path[0..n) as square numbers and calls tour() after each, with n fixed
    // here as in copy_tails; false once tour() says stop.
    template <int N = remembered::FEWEST, typename Tour>
    static bool replay(const remembered::stored& s, int* path, int n, Tour tour)
    {
        if constexpr (N <= remembered::MOST) {
            if (n != N) return replay<N + remembered::STEP>(s, path, n, tour);
            if (remembered::held_inline(s.tours, N)) {
                remembered::u128 held = s.held;
                for (uint32_t i = 0; i < s.tours; ++i) {
                    for (int j = 0; j < N; ++j, held >>= 6) path[j] = square_at(static_cast<int>(held & 63));
                    if (!tour()) return false;
                }
                return true;
            }
            const uint8_t* p = s.tails;
            for (uint32_t i = 0; i < s.tours; ++i, p += N) {
                for (int j = 0; j < N; ++j) path[j] = square_at(p[j]);
                if (!tour()) return false;
            }
        }
        return true;
    }

    States states_;
    Subtrees subtrees_;
    void* sink_ = nullptr;
    uint64_t tours_ = 0;
    alignas(64) int path_[SQUARES] = {};
    logged_tour log_[LOG_TOURS];
    size_t log_size_ = 0;
    bool log_lost_ = false;  // a tour did not fit: states open now cannot be remembered
    int open_ = 0;           // states open
};
