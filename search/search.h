// Depth-first enumeration of the open knight's tours from one square.
#pragma once

#include <cstdint>

#include "squares.h"

// Knight targets of each square, fewest onward targets first; every row ends
// in at least one 0, and row 0 is empty. Defined constexpr, so that the
// search's own tables are derived from it when the program is compiled.
extern const int list[SQUARES + 1][9];

// The path and counters. The caller lays a path in board, moves and k before
// a search; the search reads them at its start and keeps its own state while
// it runs. What is current when:
// - during a search and at a tour: tours and limit;
// - at a tour only (inside census_tour): moves, the whole tour, and k (64);
// - never the search's own path: board, which keeps the path the caller laid;
// - once play has come back: jumps.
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

// The search of play without its count of calls: jumps is left as it was, so
// that a search from a large partial board costs nothing when it comes back.
// Left by an exception from census_tour, it may leave k changed; the next
// call, from a path laid afresh, searches normally.
void search_tours(int square);

// Calls of play that the plain recursion makes from square with the given
// free squares (bit bit_of(s) for square s; square not among them), its own
// included: the number of paths that start on square and go on through free
// squares only.
uint64_t calls_below(int square, uint64_t free);

// Forgets every state the search has remembered, so that the next search
// starts cold (for measurements; results never depend on it).
void search_forget();

// Built for the lab's worker processes (search_shared), puts the remembered
// states where processes forked afterwards share them, so that a state one
// of them has searched is replayed by all; forgets every state. Returns
// whether they are shared: never when the search is built alone, as
// Leaptrail's is.
bool search_share_states();
