// The tour limit, read apart from the rest of the driver so that the fuzzer
// can take it alone.
#include <cstdlib>

#include "driver.h"

int64_t parse_limit(const char* arg)
{
    // strtoll skips white space, takes one sign, stops at the first non-digit
    // and saturates at the bounds, which is the reading wanted here. The
    // program never sets a locale, so white space is that of the C locale.
    return std::strtoll(arg, nullptr, 10);
}
