/*
 * Checks the command line, prints the settings, then hands each tour the search finds to the
 * census until the limit or the last tour. The square is parsed before any table is reserved, so a
 * bad one ends the run early. The census tables come before the search's own states, and a refusal
 * of either ends with status 1.
 */
#include "driver.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "census.h"
#include "numtext.h"
#include "process.h"
#include "remembered.h"
#include "search.h"

void print_usage()
{
    std::printf("Leaptrail.exe, revision 8vere, Velmora.\n");
    std::printf("Example: D:\\>Leaptrail a8 100000000\n");
    std::printf("Note: In above example it lists first 100 million Leaptrails starting from A8.\n");
}

void print_settings(int64_t limit)
{
    char field[FIELD_BUFFER];
    std::printf("Leaptrail_z8uded_Velmora, subrevision A\n");
    std::printf(
        "Purpose: to compare FNV1A_Velmora and CRC32 by giving the highest number of collisions i.e. the deepest "
        "nest/layer, the-lesser-the-better.\n");
    // A negative limit goes in as its 64-bit pattern: -1 becomes 2^64 - 1.
    std::printf("KT to be hashed = %s\n", group_padded(static_cast<uint64_t>(limit), field, 10) + LAST_10_DIGITS);
    std::printf("HashSizeInBits = %s\n", group_trimmed(SLOT_BITS, field, 10));
    std::printf("ReportAtEvery = %s\n", group_trimmed(REPORT_EVERY, field, 10));
}

void print_totals(uint64_t jumps, uint64_t tours)
{
    std::printf("\n");
    std::printf("Total recursions(jumps i.e. knight's moves): %" PRId64 "\n", static_cast<int64_t>(jumps));
    std::printf("Total solutions(tours): %" PRId64 "\n", static_cast<int64_t>(tours));
}

int run(int argc, char** argv)
{
    if (argc != 3) {
        print_usage();
        return 0;
    }
    const int start = parse_square(argv[1]);
    if (start == 0) {
        std::printf("Leaptrail: Incorrect board position!\n");
        return 13;
    }
    const int64_t limit = parse_limit(argv[2]);
    print_settings(limit);
    flush_output();

    census_start();
    std::unique_ptr<tour_search<remembered::own_states>> search;
    try {
        search = std::make_unique<tour_search<remembered::own_states>>();
    } catch (const std::bad_alloc&) {
        std::puts("Leaptrail_z8uded_Velmora: Needed memory allocation denied!\n");
        return 1;
    }
    // The limit is compared with the tour count as a 64-bit pattern: 0 and
    // negative limits are never reached.
    const auto at_limit = static_cast<uint64_t>(limit);
    // The tour is hashed before the limit is tested, so the one that stops the search is in the
    // census too.
    const bool exhausted = search->run(&start, 1, [&](const int* tour) {
        census_tour(tour);
        return search->tours() != at_limit;
    });
    // No totals at the limit: calls_below counts the whole tree under the start square, not the
    // part searched.
    if (!exhausted) return 1;
    // Every square but the start is free: for A8 only bit 0 is cleared.
    print_totals(calls_below(start, ~(uint64_t{1} << bit_of(start))), search->tours());
    return 0;
}
