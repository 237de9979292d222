// The literal depth-first search over the move list: the oracle of the fast
// search. It shares the search's board, path and counters.
#pragma once

void plain_play(int square);
