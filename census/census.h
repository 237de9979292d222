// The collision census: one table of slot counters per hash, fed one tour text
// at a time, and the report of how the tours spread over the slots.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SLOT_BITS = 27;
constexpr uint32_t SLOT_COUNT = uint32_t{1} << SLOT_BITS;
constexpr uint32_t SLOT_MASK = 0x7FFFFFF;
static_assert(SLOT_MASK == SLOT_COUNT - 1);

// Tours between two reports.
constexpr uint64_t REPORT_EVERY = 1000000;

// Each table is carved from a block of 512 MiB and 65 bytes, so that it can
// start on the next 64-byte boundary and still end inside the block.
constexpr size_t TABLE_BYTES = size_t{SLOT_COUNT} * sizeof(uint32_t);
constexpr size_t BLOCK_BYTES = 536870977;
static_assert(BLOCK_BYTES == TABLE_BYTES + 65);

// The figures of one table that a report prints, kept up to date at every
// count: counters only go up by one (modulo 2^32), and far fewer than 2^32
// counts fall between two reports, so they equal what a scan of the table
// at the report would find, with the highest count carried from one report
// to the next.
struct slot_stats {
    uint32_t free = SLOT_COUNT;    // slots holding 0
    uint32_t max = 0;              // highest count
    uint32_t at_max = SLOT_COUNT;  // slots holding max
};

extern uint32_t* fnv_slots;
extern uint32_t* crc_slots;
extern slot_stats fnv_stats;
extern slot_stats crc_stats;
extern uint64_t KT_DumpCounter;  // tours hashed so far
extern char tour_text[129];      // 64 square names and a NUL

// Allocates both tables, zeroed, printing a line for each. Ends the run with
// status 1 when memory is refused.
void census_start();

// The table start within a block: the next 64-byte boundary after its first
// byte, 1 to 64 bytes in.
uint32_t* table_start(void* block);

// Writes a tour, its 64 square numbers in path order, as text, counts both
// its hashes and reports every REPORT_EVERY tours. The counts of the latest
// tours wait, up to half a report period, and are made together, each slot
// fetched ahead of its count: when half a period has gathered, before each
// report, and on census_sync. The search that calls it is its only source.
void census_tour(const int* path);

// Completes every waiting count, so that the tables hold every tour so far.
void census_sync();

// Prints one report line per hash from the figures kept at each count.
void census_report();
