#include "sink.h"

#include "census.h"
#include "search.h"

void (*tour_sink)(const int* path) = nullptr;

void census_tour() { tour_sink(moves); }
