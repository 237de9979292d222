// A search that comes back at once, as a square whose tours are exhausted
// would, so that the driver's totals can be seen.
#include "stub_search.h"
#include "search.h"

int board[SQUARES + 1];
int moves[SQUARES];
int k;
uint64_t jumps;
uint64_t tours;
int64_t limit;

int played_square;

void play(int square)
{
    played_square = square;
    jumps = stub_jumps;
    tours = stub_tours;
}

uint64_t stub_jumps = 1;
uint64_t stub_tours = 0;
