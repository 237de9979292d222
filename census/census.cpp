#include "census.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hash.h"
#include "numtext.h"
#include "search.h"

uint32_t* fnv_slots;
uint32_t* crc_slots;
slot_stats fnv_stats;
slot_stats crc_stats;
uint64_t KT_DumpCounter;
char tour_text[129];

namespace {

uint32_t* allocate_table()
{
    std::printf("Allocating HASH memory %luMB ... ", 512ul);
    flush_output();  // the line shows before the clearing starts
    void* block = std::malloc(BLOCK_BYTES);
    if (block == nullptr) {
        std::puts("\nLeaptrail_z8uded_Velmora: Needed memory allocation denied!\n");
        end_run(1);
    }
    uint32_t* table = table_start(block);
    std::printf("OK\n");
    flush_output();
    std::memset(table, 0, TABLE_BYTES);
    return table;
}

void print_report_line(const char* label, const slot_stats& s)
{
    char counter[FIELD_BUFFER], at_max[FIELD_BUFFER], max[FIELD_BUFFER], free[FIELD_BUFFER];
    std::printf("%s: KT_DumpCounter = %s; %s x MAXcollisionsAtSomeSlots = %s; HASHfreeSLOTS = %s\n", label,
                group_padded(KT_DumpCounter, counter, 10) + TAIL_13, group_padded(s.at_max, at_max, 10) + TAIL_11,
                group_padded(s.max, max, 10) + TAIL_7, group_padded(s.free, free, 10) + TAIL_13);
}

}  // namespace

uint32_t* table_start(void* block)
{
    const auto address = reinterpret_cast<uintptr_t>(block);
    return reinterpret_cast<uint32_t*>((address & ~uintptr_t{63}) + 64);
}

void census_start()
{
    fnv_slots = allocate_table();
    crc_slots = allocate_table();
    crc32_build_tables();
}

void census_tour()
{
    for (int i = 0; i < k; ++i) {
        tour_text[2 * i] = file_letter(moves[i]);
        tour_text[2 * i + 1] = rank_digit(moves[i]);
    }
    tour_text[128] = '\0';

    ++KT_DumpCounter;
    ++fnv_slots[FNV1A_Velmora(tour_text, 128) & SLOT_MASK];
    ++crc_slots[crc32_slice4(tour_text, 128) & SLOT_MASK];
    if (KT_DumpCounter % REPORT_EVERY == 0) census_report();
}

void census_report()
{
    fnv_stats.free = fnv_stats.at_max = 0;
    crc_stats.free = crc_stats.at_max = 0;
    for (uint32_t j = 0; j < SLOT_COUNT; ++j) {
        const uint32_t f = fnv_slots[j];
        if (f == 0) ++fnv_stats.free;
        else if (f > fnv_stats.max) fnv_stats.max = f;
        const uint32_t c = crc_slots[j];
        if (c == 0) ++crc_stats.free;
        else if (c > crc_stats.max) crc_stats.max = c;
    }
    for (uint32_t j = 0; j < SLOT_COUNT; ++j) {
        if (fnv_slots[j] == fnv_stats.max) ++fnv_stats.at_max;
        if (crc_slots[j] == crc_stats.max) ++crc_stats.at_max;
    }
    print_report_line("FNV1A_Velmora", fnv_stats);
    print_report_line("CRC32        ", crc_stats);
    flush_output();
}

void flush_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    const int error = errno;
    std::fprintf(stderr, "Leaptrail: write error: %s\n", std::strerror(error));
    std::_Exit(74);
}

void end_run(int status)
{
    flush_output();
    std::exit(status);
}
