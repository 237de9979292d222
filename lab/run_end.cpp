// The process-wide exits that the search calls; in this program the stream
// stops the search itself, so the limit never ends the run from inside it.
#include <cstdio>
#include <cstdlib>

#include "census.h"
#include "output.h"

void flush_output() { check_output(stdout); }

void end_run(int status)
{
    flush_output();
    std::exit(status);
}
