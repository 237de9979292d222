// Process-wide services: standard output's end and the run's end, and memory
// backed by huge pages.
#pragma once

#include <cstddef>
#include <cstdio>

// Flushes out; if any write to it failed, says so on standard error, as
// "PROGRAM: write error: REASON", and ends the run with status 74 at once.
void flush_or_end(std::FILE* out, const char* program);

// Leaptrail's standard output, flushed by flush_or_end.
void flush_output();

// Ends the run with status, after flush_output.
[[noreturn]] void end_run(int status);

// The huge page the system backs large tables with where it allows it.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

// Asks the system to back bytes from start (a huge-page boundary) with huge
// pages, so that random reads do not spend their time on page-table walks.
// Only a hint: the memory works the same without.
void prefer_huge_pages(void* start, size_t bytes);

// Reserves bytes of memory, zeroed by the system, placed so that the byte at
// lead lies on a huge-page boundary, with huge pages preferred from there on.
// Returns nullptr when the system refuses.
void* reserve_huge_pages(size_t bytes, size_t lead);

// Gives back memory that reserve_huge_pages handed over (nullptr: nothing).
void release_pages(void* start, size_t bytes);
