#include "census.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "hash.h"
#include "numtext.h"
#include "process.h"
#include "squares.h"

uint32_t* fnv_slots;
uint32_t* crc_slots;
slot_stats fnv_stats;
slot_stats crc_stats;
uint64_t KT_DumpCounter;
char tour_text[129];

namespace {

// Reserves a block from the system, which hands it over zeroed. The block
// starts 64 bytes before a huge-page boundary, so the table, 64 bytes into
// it, starts on the boundary: random counts then miss few page-table walks.
uint32_t* allocate_table()
{
    std::printf("Allocating HASH memory %luMB ... ", 512ul);
    flush_output();  // the line shows before the memory is requested
    void* block = reserve_huge_pages(BLOCK_BYTES, 64);
    if (block == nullptr) {
        std::puts("\nLeaptrail_z8uded_Velmora: Needed memory allocation denied!\n");
        end_run(1);
    }
    uint32_t* table = table_start(block);
    std::printf("OK\n");
    flush_output();
    return table;
}

// The slots of the latest tours, up to half a report period. A count at a
// random place in 1 GiB waits on memory; gathered, the counts are made in
// order with each slot fetched well ahead, so that many fetches are in
// flight at once. They are made when half a period has gathered, before
// every report, and on census_sync; a run that ends between two reports
// prints nothing more, so it leaves its last counts waiting.
constexpr uint32_t WAITING = static_cast<uint32_t>(REPORT_EVERY / 2);
constexpr uint32_t AHEAD = 16;  // counts between a slot's fetch and its count
uint32_t waiting_fnv[WAITING];
uint32_t waiting_crc[WAITING];
uint32_t waiting;

inline void raise(uint32_t* table, slot_stats& s, uint32_t j)
{
    const uint32_t before = table[j]++;
    const uint32_t after = before + 1;
    if (before == 0) --s.free;
    if (after == 0) ++s.free;  // wrapped round
    if (before == s.max) --s.at_max;
    if (after > s.max) {
        s.max = after;
        s.at_max = 1;
    } else if (after == s.max) {
        ++s.at_max;
    }
}

// Makes the counts of slots[0..n).
void raise_all(uint32_t* table, slot_stats& s, const uint32_t* slots, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) __builtin_prefetch(&table[slots[i + AHEAD]], 1);
        raise(table, s, slots[i]);
    }
}

// Square names, two characters each, by square number, as the 16-bit
// little-endian words they make in the text.
struct name_table {
    uint16_t code[SQUARES + 1];
};
constexpr name_table names = [] {
    name_table t{};
    for (int s = 1; s <= SQUARES; ++s)
        t.code[s] = static_cast<uint16_t>(static_cast<unsigned char>(file_letter(s)) |
                                          static_cast<unsigned char>(rank_digit(s)) << 8);
    return t;
}();

// The previous tour's path, and both hashes' running values after each of its
// steps: consecutive tours share long prefixes, which need no new hashing.
int last_path[SQUARES];
fnv_lanes fnv_after[9];  // lanes after 0..8 blocks of 16 bytes
uint32_t crc_after[33];  // value after 0..32 words of 4 bytes
bool have_last;

void print_report_line(const char* label, const slot_stats& s)
{
    char counter[FIELD_BUFFER], at_max[FIELD_BUFFER], max[FIELD_BUFFER], free[FIELD_BUFFER];
    std::printf("%s: KT_DumpCounter = %s; %s x MAXcollisionsAtSomeSlots = %s; HASHfreeSLOTS = %s\n", label,
                group_padded(KT_DumpCounter, counter, 10) + LAST_10_DIGITS,
                group_padded(s.at_max, at_max, 10) + LAST_9_DIGITS, group_padded(s.max, max, 10) + LAST_6_DIGITS,
                group_padded(s.free, free, 10) + LAST_10_DIGITS);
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
}

void census_tour(const int* path)
{
    // The first square that differs from the previous tour, eight squares at
    // a time.
    int first = 0;
    if (have_last) {
        while (first < SQUARES) {
            unsigned differ = 0;
            for (int i = 0; i < 8; ++i) differ |= static_cast<unsigned>(path[first + i] != last_path[first + i]) << i;
            if (differ) {
                first += std::countr_zero(differ);
                break;
            }
            first += 8;
        }
    }
    // The text from the first changed square on, as the 4-byte words both
    // hashes read: made in registers, since reading back the 2-byte pieces
    // just stored would stall. The unchanged words before it in the same
    // 16-byte block are read from the previous tour's text first: a copy of
    // a fixed size stays a few moves, a variable one becomes a library call.
    uint32_t words[32];
    if (first < SQUARES) std::memcpy(&words[first / 8 * 4], tour_text + first / 8 * 16, 16);
    for (int j = first / 2; j < 32; ++j) {
        words[j] = names.code[path[2 * j]] | static_cast<uint32_t>(names.code[path[2 * j + 1]]) << 16;
        std::memcpy(tour_text + 4 * j, &words[j], 4);
        last_path[2 * j] = path[2 * j];
        last_path[2 * j + 1] = path[2 * j + 1];
    }
    tour_text[128] = '\0';
    have_last = true;

    fnv_after[0] = fnv_start;
    for (int j = first / 8; j < 8; ++j)
        fnv_after[j + 1] =
            fnv_block_words(fnv_after[j], words[4 * j], words[4 * j + 1], words[4 * j + 2], words[4 * j + 3]);
    crc_after[0] = CRC32_START;
    for (int j = first / 2; j < 32; ++j) crc_after[j + 1] = crc32_step(crc_after[j], words[j]);

    ++KT_DumpCounter;
    const uint32_t f = fnv_join(fnv_after[8]) & SLOT_MASK;
    const uint32_t c = ~crc_after[32] & SLOT_MASK;
    waiting_fnv[waiting] = f;
    waiting_crc[waiting] = c;
    if (++waiting == WAITING) census_sync();

    if (KT_DumpCounter % REPORT_EVERY == 0) census_report();
}

void census_sync()
{
    raise_all(fnv_slots, fnv_stats, waiting_fnv, waiting);
    raise_all(crc_slots, crc_stats, waiting_crc, waiting);
    waiting = 0;
}

void census_report()
{
    census_sync();
    print_report_line("FNV1A_Velmora", fnv_stats);
    print_report_line("CRC32        ", crc_stats);
    flush_output();
}
