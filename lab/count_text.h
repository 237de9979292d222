// Counts written as a user writes them: 1000000, 1,000,000 or 1e6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The positive whole number that text writes, or nothing: plain digits,
// digits grouped by commas in threes, or a decimal mantissa and an exponent
// ("1e9", "2.5e6") whose value is whole; at most 2^63 - 1.
std::optional<uint64_t> read_count(const std::string& text);

// A count written with its digits grouped in threes: 1,000,000.
std::string grouped(uint64_t v);
