// The memory of a run: what it may take, what its parts take, the lines
// that say so before it is taken, and the zeroed memory of its counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"

constexpr size_t MIB = size_t{1} << 20, GIB = size_t{1} << 30;

// Bytes in MiB, rounded up.
size_t mib_of(size_t bytes);

// The memory a run may take: gib GiB where given, or what the system has
// available.
size_t memory_cap(bool given, int gib);

// What a thread of the second reading holds besides the keys: a chunk begun
// for each family and bucket of each wide hash, and its counts by look.
size_t reading_slack(const run_setup& setup, uint64_t tours, int threads);

// The least memory a run on `threads` threads takes: its counts, the sets
// of the windows that repeated, the search split or not, the blocks in
// flight and the second reading's slack.
size_t least_memory(const run_setup& setup, uint64_t tours, int threads);

// What the second reading may keep within the cap: the cap, less what
// stays (the sets of the windows that repeated, its search and its blocks
// in flight); a MiB where nothing is left.
size_t reading_budget(const run_setup& setup, uint64_t tours, int threads, size_t cap);

// Every byte the run takes: the counts, the search's states and the
// blocks in flight.
size_t run_bytes(const run_setup& setup, const thread_plan& plan);

// The memory of the run, said on standard error before it is taken.
// budget: what the second reading may keep.
void say_memory(const run_setup& setup, const thread_plan& plan, uint64_t tours, size_t cap, size_t budget);

// Bytes of the counts (and of the sets of the windows that repeated) that
// rank `rank` of `ranks` processes touches: those of its parts.
size_t counts_share(const run_setup& setup, int rank, int ranks);

// Of a run spread over processes, each one's memory, said on standard error
// by the first before the run: hosts, of each process.
void say_shares(const run_setup& setup, const thread_plan& plan, const std::vector<std::string>& hosts);

// The zeroed memory of the counts, on huge pages where the system allows:
// counts at random places in GiBs wait on page-table walks without them,
// and a million tours touch every page of a seen set. Null if refused.
// Without reserve, the system backs only the pages touched, and counts no
// more: a process that counts some parts of the counts touches only theirs.
uint8_t* map_counts(size_t bytes, bool reserve = true);
