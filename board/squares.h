// The board's squares, as every part of both programs names them.
#pragma once

#include <cstdint>

// Squares are numbered 1..64 row by row from the top: A8 = 1, H8 = 8, A7 = 9,
// H1 = 64. Index 0 is never a square.
constexpr int SQUARES = 64;

// The square of file 0..7 (A..H) and rank 1..8.
constexpr int square_of(int file, int rank) { return file + 8 * (8 - rank) + 1; }

// A square's name: its file letter, then its rank digit.
constexpr char file_letter(int square) { return static_cast<char>('A' + (square - 1) % 8); }
constexpr char rank_digit(int square) { return static_cast<char>('8' - (square - 1) / 8); }

// Each square's name as the 16-bit little-endian word its two characters make
// in a text, by square number: tour texts are written a word at a time.
struct square_name_words {
    uint16_t code[SQUARES + 1];
};
inline constexpr square_name_words name_words = [] {
    square_name_words t{};
    for (int s = 1; s <= SQUARES; ++s)
        t.code[s] = static_cast<uint16_t>(static_cast<unsigned char>(file_letter(s)) |
                                          static_cast<unsigned char>(rank_digit(s)) << 8);
    return t;
}();

// A square's place in a 64-bit set of squares, and back: bit b is square
// b + 1, so the top row is the low byte and file A its lowest bit.
constexpr int bit_of(int square) { return square - 1; }
constexpr int square_at(int bit) { return bit + 1; }

// Square number 1..64 named by the first two characters of arg (file letter in
// either case, then rank digit), or 0 when they name no square; characters
// after the second are not read.
int parse_square(const char* arg);

static_assert(square_of(0, 8) == 1 && square_of(7, 8) == 8 && square_of(0, 1) == 57 && square_of(7, 1) == SQUARES);
static_assert(file_letter(37) == 'E' && rank_digit(37) == '4');
static_assert(name_words.code[1] == ('A' | '8' << 8));
static_assert(square_at(bit_of(SQUARES)) == SQUARES && bit_of(1) == 0);
