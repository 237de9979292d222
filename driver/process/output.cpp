/*
 * Ends the program with status 74 once stdout cannot be written.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"

void flush_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    // Saved before fprintf can overwrite it.
    const int error = errno;
    std::fprintf(stderr, "Leaptrail: write error: %s\n", std::strerror(error));
    std::_Exit(74);
}

void end_run(int status)
{
    flush_output();
    std::exit(status);
}
