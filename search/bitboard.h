// Squares as bits of a 64-bit set: bit b is row b / 8 from the top, file b % 8
// (square b + 1). Shared by the search and the path counter.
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

// Knight moves between two squares of x, each counted once.
constexpr int edges(uint64_t x)
{
    return std::popcount((x << 17) & ~FILE_A & x) + std::popcount((x << 15) & ~FILE_H & x) +
           std::popcount((x << 10) & ~(FILE_A | FILE_B) & x) + std::popcount((x << 6) & ~(FILE_G | FILE_H) & x);
}

}  // namespace bitboard
