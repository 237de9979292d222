// The tours of a search split across the processes of a run: each process
// searches its share of the subtrees at one depth, and every process gets
// all of them, merged in the search's order.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <memory>

#include "parallel_tours.h"
#include "stop.h"
#include "tour_stream.h"

// The first count tours from square, in the search's order, on every process
// of comm; workers: this process's threads of the search. Every process
// calls next() alike: a stop that signals asks in any of them ends the
// stream at the same tour in all, and asks agreed in each.
std::unique_ptr<tour_stream> spread_tours(MPI_Comm comm, int square, uint64_t count, int workers,
                                          const stop_request& signals, stop_request& agreed, int depth = SPREAD_DEPTH);
