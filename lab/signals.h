// The run's signals: SIGINT and SIGTERM ask it to stop, so that it ends
// with what it has counted.
#pragma once

#include "stop.h"

// Has SIGINT and SIGTERM ask the run to stop from now on; the request they
// set.
const stop_request& stop_on_signals();
