/*
 * Ends a run only after checking the flush and the stream's error flag, which also catches earlier
 * failed writes.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"

void flush_or_end(std::FILE* out, const char* program)
{
    if (std::fflush(out) == 0 && !std::ferror(out)) return;
    // Saved before fprintf can change it.
    const int error = errno;
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
    std::_Exit(74);
}

void flush_output() { flush_or_end(stdout, "Leaptrail"); }

void end_run(int status)
{
    flush_output();
    std::exit(status);
}
