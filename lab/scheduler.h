// The scheduler of a run's counts: the queue of the stream's blocks, and
// the threads that make their values and count them, part by part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "count_window.h"
#include "engine.h"
#include "stop.h"
#include "tour_stream.h"

// Hands the stream's blocks to the threads of the setup's plan until the
// stream ends or a stop is asked, then waits until every block handed out
// is counted into the windows; returns the tours handed out. memory: the
// windows' counts, end to end, whose pages the page threads take first;
// timed(ns, tours): each hash's nanoseconds on a block, and its tours;
// between(tours handed out) is called on this thread after each block and
// each task of the caller's. What fails on any thread is thrown here, once
// every thread is joined.
uint64_t schedule_counts(const run_setup& setup, std::vector<std::unique_ptr<count_window>>& windows,
                         const wide_windows& wide, uint8_t* memory, tour_stream& stream, const stop_request& stop,
                         const std::function<void(const double*, uint64_t)>& timed,
                         const std::function<void(uint64_t)>& between);
