// The run's signals: SIGINT and SIGTERM ask it to stop, so that it ends
// with what it has counted.
#pragma once

#include "stop.h"

// Has SIGINT and SIGTERM ask the run to stop from now on; the request they
// set. Spread over processes, SIGUSR1 too: an MPI launcher passes it on to
// every process, where SIGINT and SIGTERM sent to the launcher end them.
const stop_request& stop_on_signals(bool spread = false);
