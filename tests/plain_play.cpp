/*
 * Walks the move list depth first: run_with checks and marks the given squares, then play places
 * one square per call, hands a full path to the sink, and takes its square back on return.
 */
#include "plain_play.h"

#include <stdexcept>

#include "move_list.h"

bool plain_search::run_with(const int* path, int length, erased_sink call, void* sink)
{
    if (length < 1 || length > SQUARES) throw std::invalid_argument("a partial path holds 1 to 64 squares");
    // An earlier run leaves the squares of its given path marked, even when it threw.
    for (int& b : board_) b = 0;
    for (int i = 0; i < length; ++i) {
        if (path[i] < 1 || path[i] > SQUARES || board_[path[i]] != 0)
            throw std::invalid_argument("a partial path holds distinct squares 1 to 64");
        board_[path[i]] = 1;
    }
    // The path's last square is placed by the recursion's first call.
    board_[path[length - 1]] = 0;
    for (int i = 0; i + 1 < length; ++i) path_[i] = path[i];
    k_ = length - 1;
    call_ = call;
    sink_ = sink;
    return play(path[length - 1]);
}

bool plain_search::play(int square)
{
    ++calls_;
    path_[k_++] = square;
    board_[square] = 1;

    bool go_on = true;
    if (k_ == SQUARES) {
        ++tours_;
        go_on = call_(sink_, path_);
    } else {
        for (const int* t = list[square]; *t != 0 && go_on; ++t)
            if (board_[*t] == 0) go_on = play(*t);
    }

    // Undone after a stop as well, so each caller finds the board as it left it.
    --k_;
    board_[square] = 0;
    return go_on;
}
