#include "driver.h"

#include <cinttypes>
#include <cstdio>

#include "census.h"
#include "numtext.h"
#include "process.h"
#include "search.h"

int run(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("Leaptrail.exe, revision 8vere, Velmora.\n");
        std::printf("Example: D:\\>Leaptrail a8 100000000\n");
        std::printf("Note: In above example it lists first 100 million Leaptrails starting from A8.\n");
        end_run(0);
    }
    const int start = parse_square(argv[1]);
    if (start == 0) {
        std::printf("Leaptrail: Incorrect board position!\n");
        end_run(13);
    }
    limit = parse_limit(argv[2]);

    char field[FIELD_BUFFER];
    std::printf("Leaptrail_z8uded_Velmora, subrevision A\n");
    std::printf(
        "Purpose: to compare FNV1A_Velmora and CRC32 by giving the highest number of collisions i.e. the deepest "
        "nest/layer, the-lesser-the-better.\n");
    std::printf("KT to be hashed = %s\n", group_padded(static_cast<uint64_t>(limit), field, 10) + LAST_10_DIGITS);
    std::printf("HashSizeInBits = %s\n", group_trimmed(SLOT_BITS, field, 10));
    std::printf("ReportAtEvery = %s\n", group_trimmed(REPORT_EVERY, field, 10));
    flush_output();

    census_start();
    play(start);

    std::printf("\n");
    std::printf("Total recursions(jumps i.e. knight's moves): %" PRId64 "\n", static_cast<int64_t>(jumps));
    std::printf("Total solutions(tours): %" PRId64 "\n", static_cast<int64_t>(tours));
    end_run(0);
}
