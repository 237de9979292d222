// A hash of a user's own that takes a second a call, as a very slow one
// might; a signal cuts the wait short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" uint32_t hash(const void*, size_t length)
{
    sleep(1);
    return static_cast<uint32_t>(length);
}
