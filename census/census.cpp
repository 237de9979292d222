#include "census.h"

#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "hash.h"
#include "numtext.h"
#include "process.h"
#include "squares.h"
#include "tour_crc.h"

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
// Counts between a slot's fetch and its count: far enough ahead that the
// fetch has come when the count is made (16 ahead took twice as long).
constexpr uint32_t AHEAD = 128;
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

// The previous tour's path, and the hashes' running values after each of its
// places: consecutive tours share long prefixes, which need no new hashing.
alignas(32) int last_path[SQUARES];
fnv_lanes fnv_after[9] = {fnv_start};  // lanes after 0..8 blocks of 16 bytes (8 squares)
uint32_t crc_after[SQUARES + 1];       // exclusive-or of the places' values after 0..64 squares

// The first place where path differs from the previous tour, found without a
// branch per group of squares: where it lies varies from tour to tour.
inline int first_change(const int* path)
{
    uint64_t same = 0;  // bit i: square i as in the previous tour
#if defined(__AVX2__)
    // Eight squares a compare, their results gathered by one movemask.
    for (int g = 0; g < SQUARES; g += 8) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(path + g));
        const __m256i before = _mm256_load_si256(reinterpret_cast<const __m256i*>(last_path + g));
        const int equal = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(now, before)));
        same |= static_cast<uint64_t>(static_cast<unsigned>(equal)) << g;
    }
#else
    for (int g = 0; g < SQUARES; g += 8) {
        unsigned group = 0;
        for (int i = 0; i < 8; ++i) group |= static_cast<unsigned>(path[g + i] == last_path[g + i]) << i;
        same |= static_cast<uint64_t>(group) << g;
    }
#endif
    return std::countr_zero(~same);
}

// The text's 4-byte word of two squares.
inline uint32_t word_of(int a, int b) { return name_words.code[a] | static_cast<uint32_t>(name_words.code[b]) << 16; }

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
    const int first = first_change(path);

    // FNV1A_Velmora from the block of the first change on, its words made in
    // registers, since reading back the 2-byte pieces just stored would
    // stall; the text is written as they are made.
    fnv_lanes lanes = fnv_after[first / 8];
    for (int j = first / 8; j < 8; ++j) {
        const int* q = path + 8 * j;
        const uint32_t w0 = word_of(q[0], q[1]), w1 = word_of(q[2], q[3]);
        const uint32_t w2 = word_of(q[4], q[5]), w3 = word_of(q[6], q[7]);
        char* t = tour_text + 16 * j;
        std::memcpy(t, &w0, 4);
        std::memcpy(t + 4, &w1, 4);
        std::memcpy(t + 8, &w2, 4);
        std::memcpy(t + 12, &w3, 4);
        lanes = fnv_block_words(lanes, w0, w1, w2, w3);
        fnv_after[j + 1] = lanes;
    }
    // CRC-32 from the first change on, a place at a time.
    uint32_t x = crc_after[first];
    for (int i = first; i < SQUARES; ++i) {
        x ^= crc_places.at[i][path[i]];
        crc_after[i + 1] = x;
    }
    std::memcpy(last_path, path, sizeof last_path);

    ++KT_DumpCounter;
    waiting_fnv[waiting] = fnv_join(lanes) & SLOT_MASK;
    waiting_crc[waiting] = crc32_of_places(x) & SLOT_MASK;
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
