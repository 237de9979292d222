// The catalog as --list gives it: a line an entry, or one JSON document
// with what each entry's counts take.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "catalog.h"

// Bytes an entry's counts take in a run at bits bits: its share of the
// "taking N MiB" line the run prints before it starts.
size_t counts_bytes(const hash_entry& e, int bits);

// The entry's line of --list, its name padded to name_width, without the
// newline.
std::string list_line(const hash_entry& e, int name_width);

// Every entry's line, the names padded to the longest, into out.
void print_catalog(FILE* out);

// The catalog as one JSON document on one line, with its newline: the bits
// and, for each entry in --list's order, its name, origin, width, whether
// it is seeded and in the default set, whether its test vectors pass, its
// counts_bytes at those bits and its --list line.
std::string catalog_json(int bits);
