// A look as bytes, for a look taken in one process and merged in another.
#pragma once

#include <cstdint>
#include <vector>

#include "stats.h"

// Appends l to out.
void put_look(const look& l, std::vector<uint8_t>& out);

// Reads a look written by put_look at p, of bytes that end at end, into l;
// returns where it ends. Throws std::runtime_error on bytes cut short.
const uint8_t* get_look(const uint8_t* p, const uint8_t* end, look& l);
