// The tours of a stream, and of the plain recursion, as paths.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tour_stream.h"

using tour_path = std::array<uint8_t, 64>;

// What a stream promises of each record's f: never past the first square
// that changed since the tour before, or exactly that square.
enum class record_f { at_most_first_change, first_change };

// Every tour of the stream, from its records; checks that the records fill
// each block exactly, that the first is whole and each f keeps to rule.
std::vector<tour_path> read_stream(tour_stream& s, record_f rule = record_f::at_most_first_change);

// The first count tours of the plain recursion over the move list that
// continue prefix[0..length).
std::vector<tour_path> plain_tours(const int* prefix, int length, uint64_t count);
