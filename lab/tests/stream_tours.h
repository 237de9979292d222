// The tours of a stream, and of the plain recursion, as paths.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tour_stream.h"

using tour_path = std::array<uint8_t, 64>;

// Every tour of the stream, from its records; checks each record's f.
std::vector<tour_path> read_stream(tour_stream& s);

// The first count tours of the plain recursion over the move list that
// continue prefix[0..length).
std::vector<tour_path> plain_tours(const int* prefix, int length, uint64_t count);
