// Depth-first enumeration of the open knight's tours from one square.
#pragma once

#include <cstdint>

// Squares are numbered 1..64 row by row from the top: A8 = 1, H8 = 8, A7 = 9,
// H1 = 64. Index 0 is never a square.
constexpr int SQUARES = 64;

constexpr int square_of(int file, int rank) { return file + 8 * (8 - rank) + 1; }
constexpr char file_letter(int s) { return static_cast<char>('A' + (s - 1) % 8); }
constexpr char rank_digit(int s) { return static_cast<char>('8' - (s - 1) / 8); }

// Knight targets of each square, fewest onward targets first; every row ends
// in at least one 0, and row 0 is empty.
extern const int list[SQUARES + 1][9];

extern int board[SQUARES + 1];  // 1 while the square is on the path
extern int moves[SQUARES];      // the path, moves[0] is the start square
extern int k;                   // squares on the path
extern uint64_t jumps;          // calls of play, brought up to date when play returns
extern uint64_t tours;          // completed tours
extern int64_t limit;           // tour count that ends the run

// Places square on the path and tries every move of its row in order; hands
// each completed tour to the census and ends the run with status 1 when the
// tour count equals limit. Leaves board, moves and k as it found them.
//
// jumps is printed only when play returns, so only then does play add the
// calls it stands for; a run that ends at the limit never counts them.
void play(int square);

// The same tours as play(square), in the same order and with the same stop at
// limit, but jumps is left as it was: nothing is counted when it comes back.
// May be left by an exception from census_tour; the next call starts afresh
// from the path its caller sets.
void search_tours(int square);

// Calls of play that the plain recursion makes from square with the given
// free squares (bit s - 1 for square s; square not among them), its own
// included: the number of paths that start on square and go on through free
// squares only.
uint64_t calls_below(int square, uint64_t free);

// Forgets every state the search has remembered, so that the next search
// starts cold (for measurements; results never depend on it).
void search_forget();
