/*
 * Routes each tour through one process-wide function pointer.
 */
#include "sink.h"

#include "census.h"

// Starts null, so set it before the first tour arrives.
void (*tour_sink)(const int* path) = nullptr;

void census_tour(const int* path) { tour_sink(path); }
