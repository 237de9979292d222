// Squares as bits of a 64-bit set: bit b is row b / 8 from the top, file b % 8
// (square b + 1). Shared by the search and the count of its calls.
#pragma once

#include <bit>
#include <cstdint>

namespace bitboard {

constexpr uint64_t bit(int b) { return uint64_t{1} << b; }

constexpr uint64_t FILE_A = 0x0101010101010101;
constexpr uint64_t FILE_B = FILE_A << 1;
constexpr uint64_t FILE_G = FILE_A << 6;
constexpr uint64_t FILE_H = FILE_A << 7;

// Knight targets of every square of x.
constexpr uint64_t spread(uint64_t x)
{
    const uint64_t h1 = ((x >> 1) & ~FILE_H) | ((x << 1) & ~FILE_A);
    const uint64_t h2 = ((x >> 2) & ~(FILE_G | FILE_H)) | ((x << 2) & ~(FILE_A | FILE_B));
    return (h1 << 16) | (h1 >> 16) | (h2 << 8) | (h2 >> 8);
}

// Knight targets of square bit b.
constexpr uint64_t knight(int b) { return spread(bit(b)); }

static_assert(std::popcount(knight(0)) == 2 && std::popcount(knight(63)) == 2, "a corner has two targets");
static_assert(std::popcount(knight(27)) == 8, "a centre square has eight");

}  // namespace bitboard
