// Plain readings of the two arguments, written from their documented rules
// alone, for the fuzzer and the property test to hold the driver's against.
// Each takes the bytes of one argument up to (not including) its NUL.
#pragma once

#include <cstdint>
#include <string_view>

// Square 1..64 (A8 = 1, H8 = 8, A7 = 9, H1 = 64), or 0 for a bad square: the
// file is looked up among the letters of either case, the row among the rank
// digits from the top.
inline int model_square(std::string_view arg)
{
    constexpr std::string_view upper = "ABCDEFGH", lower = "abcdefgh", rows = "87654321";
    if (arg.size() < 2) return 0;
    size_t file = upper.find(arg[0]);
    if (file == std::string_view::npos) file = lower.find(arg[0]);
    const size_t row = rows.find(arg[1]);
    if (file == std::string_view::npos || row == std::string_view::npos) return 0;
    return static_cast<int>(8 * row + file) + 1;
}

// White space of the C locale.
inline bool model_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The limit: leading white space, one optional sign, then decimal digits up to
// the first other character; no digits give 0, and values beyond the signed
// 64-bit range are held at the nearer bound.
inline int64_t model_limit(std::string_view arg)
{
    size_t i = 0;
    while (i < arg.size() && model_space(arg[i])) ++i;
    bool negative = false;
    if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
    // The magnitude saturates at the bound of its sign: 2^63 - 1 or 2^63.
    const uint64_t bound = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    uint64_t magnitude = 0;
    for (; i < arg.size() && arg[i] >= '0' && arg[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(arg[i] - '0');
        magnitude = magnitude > (bound - digit) / 10 ? bound : magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    return magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}
