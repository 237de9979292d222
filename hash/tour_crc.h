// CRC-32 of a tour's text, square by square: for callers that follow a
// stream of tours and rehash only the places that changed.
#pragma once

#include <cstdint>

#include "hash.h"
#include "squares.h"

// CRC-32 is linear: the register after the 128 bytes of a text is that of
// 128 zero bytes from the initial value, exclusive-or each byte's own
// contribution, which depends on the byte and on how many bytes follow it.
// So each square's name adds, at each place of the path, a fixed value, and
// the values of consecutive places are independent reads, where the word
// steps of crc32_slice4 wait on each other.
struct crc_place_table {
    uint32_t zeros;                     // register after 128 zero bytes from CRC32_START
    uint32_t at[SQUARES][SQUARES + 1];  // name of square s as the i-th square of the path
};
inline constexpr crc_place_table crc_places = [] {
    // The register advanced by one zero byte.
    const auto zero_step = [](uint32_t x) { return (x >> 8) ^ crc32_tables[0][x & 0xFF]; };
    crc_place_table t{};
    // by_byte[c]: contribution of byte c at the current position, for the
    // letters and digits of square names; positions run from the last back.
    uint32_t by_byte[256] = {};
    for (int c = 0; c < 256; ++c) by_byte[c] = crc32_tables[0][c];
    for (int i = SQUARES - 1; i >= 0; --i) {
        // by_byte holds the contributions at byte 2i + 1, the rank digit.
        uint32_t digit[256], letter[256];
        for (int c = 0; c < 256; ++c) digit[c] = by_byte[c];
        for (int c = 0; c < 256; ++c) letter[c] = by_byte[c] = zero_step(by_byte[c]);
        for (int s = 1; s <= SQUARES; ++s)
            t.at[i][s] =
                letter[static_cast<unsigned char>(file_letter(s))] ^ digit[static_cast<unsigned char>(rank_digit(s))];
        for (int c = 0; c < 256; ++c) by_byte[c] = zero_step(by_byte[c]);
    }
    t.zeros = CRC32_START;
    for (int n = 0; n < 2 * SQUARES; ++n) t.zeros = zero_step(t.zeros);
    return t;
}();

// The standard CRC-32 of a text whose places' values exclusive-or to x.
constexpr uint32_t crc32_of_places(uint32_t x) { return ~(crc_places.zeros ^ x); }
