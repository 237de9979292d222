// Leaptrail's two hashes of the texts of a stream of tours, each tour the
// same as the one before up to its first changed square f.
#pragma once

#include <cstdint>
#include <cstring>

#include "hash.h"
#include "squares.h"
#include "tour_crc.h"

// Consecutive tours differ in 10 to 12 squares on average, and in more than
// 24 about one time in 150 (over the first 100,000,000 from A8). Resuming
// from the first changed square costs a loop whose length changes from tour
// to tour, and so a mispredicted branch or two a tour; instead every tour
// hashes its squares from TAIL_START on in a fixed number of steps, from the
// running values kept at TAIL_START, and the squares before only when they
// have changed too.
constexpr int TAIL_START = 40;
static_assert(TAIL_START % 8 == 0, "FNV1A_Velmora goes on from whole 16-byte blocks, 8 squares each");

// The text's 4-byte word of two squares.
inline uint32_t text_word(int a, int b) { return name_words.code[a] | static_cast<uint32_t>(name_words.code[b]) << 16; }

// FNV1A_Velmora of the tours' texts; the second form also writes the text's
// 16-byte blocks it hashes into text (of 128 bytes).
class velmora_of_tours {
public:
    template <typename Square>
    uint32_t next(const Square* path, int f)
    {
        return go<false>(path, f, nullptr);
    }

    template <typename Square>
    uint32_t next(const Square* path, int f, char* text)
    {
        return go<true>(path, f, text);
    }

private:
    template <bool TEXT, typename Square>
    uint32_t go(const Square* path, int f, char* text)
    {
        if (f < TAIL_START) at_tail_ = blocks<TEXT, 0, TAIL_START / 8>(fnv_start, path, text);
        return fnv_join(blocks<TEXT, TAIL_START / 8, 8>(at_tail_, path, text));
    }

    template <bool TEXT, int FROM, int TO, typename Square>
    static fnv_lanes blocks(fnv_lanes lanes, const Square* path, char* text)
    {
        uint32_t w[4 * (TO - FROM)];
#pragma GCC unroll 8
        for (int j = 0; j < TO - FROM; ++j) {
            const Square* q = path + 8 * (FROM + j);
            if constexpr (TEXT) {
                // Left a loop: unrolled, with the text to write, g++ 12 puts
                // the words together in vector registers a piece at a time,
                // which made a whole run 10% longer.
                for (int i = 0; i < 4; ++i) w[4 * j + i] = text_word(q[2 * i], q[2 * i + 1]);
            } else {
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) w[4 * j + i] = text_word(q[2 * i], q[2 * i + 1]);
            }
            lanes = fnv_block_words(lanes, w[4 * j], w[4 * j + 1], w[4 * j + 2], w[4 * j + 3]);
        }
        // Written once all is read: a store through char* could change anything.
        if constexpr (TEXT) std::memcpy(text + 16 * FROM, w, sizeof w);
        return lanes;
    }

    fnv_lanes at_tail_ = fnv_start;  // after the blocks before TAIL_START
};

// The standard CRC-32 of the tours' texts, by the place values.
class crc32_of_tours {
public:
    template <typename Square>
    uint32_t next(const Square* path, int f)
    {
        if (f < TAIL_START) at_tail_ = places<0, TAIL_START>(0, path);
        return crc32_of_places(places<TAIL_START, SQUARES>(at_tail_, path));
    }

private:
    template <int FROM, int TO, typename Square>
    static uint32_t places(uint32_t x, const Square* path)
    {
#pragma GCC unroll 64
        for (int i = FROM; i < TO; ++i) x ^= crc_places.at[i][path[i]];
        return x;
    }

    uint32_t at_tail_ = 0;  // exclusive-or of the places' values before TAIL_START
};
