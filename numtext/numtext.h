// Decimal text of unsigned 64-bit counts, with commas between groups of three.
#pragma once

#include <cstdint>

// 20 digits of 2^64 - 1 and the 6 commas between their groups.
constexpr int FIELD_WIDTH = 26;

// A field buffer holds the field and its terminating NUL.
constexpr int FIELD_BUFFER = FIELD_WIDTH + 1;

// Start positions of the tails that printed lines show of a padded field,
// named for the digits they keep: "d,ddd,ddd,ddd" (13 characters),
// "ddd,ddd,ddd" (11) and "ddd,ddd" (7). Digits before them are cut unmarked.
constexpr int LAST_10_DIGITS = FIELD_WIDTH - 13;
constexpr int LAST_9_DIGITS = FIELD_WIDTH - 11;
constexpr int LAST_6_DIGITS = FIELD_WIDTH - 7;

// Writes the digits of value in base (2..36), most significant first, then NUL.
// Zero gives "0". out needs room for 65 characters in base 2, 21 in base 10.
void u64_to_text(uint64_t value, char* out, unsigned base);

// Fills buf[0..25] with the zero-padded, comma-grouped field of value and
// buf[26] with NUL; returns buf.
char* group_padded(uint64_t value, char* buf, unsigned base);

// Writes the grouped significant digits of value so that they end at buf[25]
// (NUL at buf[26]); returns a pointer to the first character written.
char* group_trimmed(uint64_t value, char* buf, unsigned base);
