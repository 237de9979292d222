// The two arguments of a run, read apart from the rest of the driver so that
// the fuzzer can take them alone.
#include <cstdlib>

#include "driver.h"
#include "squares.h"

int parse_square(const char* arg)
{
    // The rank is checked first; an empty argument stops there without
    // reading past its end.
    if (arg[0] == '\0' || arg[1] < '1' || arg[1] > '8') return 0;
    char file = arg[0];
    if (file >= 'a' && file <= 'z') file = static_cast<char>(file - 'a' + 'A');
    if (file < 'A' || file > 'H') return 0;
    return square_of(file - 'A', arg[1] - '0');
}

int64_t parse_limit(const char* arg)
{
    // strtoll skips white space, takes one sign, stops at the first non-digit
    // and saturates at the bounds, which is the reading wanted here. The
    // program never sets a locale, so white space is that of the C locale.
    return std::strtoll(arg, nullptr, 10);
}
