#include "plain_play.h"

#include "census.h"
#include "process.h"
#include "search.h"

void plain_play(int square)
{
    ++jumps;
    moves[k++] = square;
    board[square] = 1;

    if (k == SQUARES) {
        ++tours;
        census_tour(moves);
        if (tours == static_cast<uint64_t>(limit)) end_run(1);
    } else {
        for (const int* t = list[square]; *t != 0; ++t)
            if (board[*t] == 0) plain_play(*t);
    }

    --k;
    board[square] = 0;
}
