// flush_output and end_run for programs that run the search without the
// census, which otherwise defines them.
#include <cstdio>
#include <cstdlib>

#include "census.h"

void flush_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("error writing standard output\n", stderr);
        std::_Exit(74);
    }
}

void end_run(int status)
{
    flush_output();
    std::exit(status);
}
