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
#include "tour_hashes.h"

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
    // Whether a slot was free is a coin toss once the table fills: counted
    // without a branch. The highest count changes seldom.
    s.free += static_cast<uint32_t>(after == 0) - static_cast<uint32_t>(before == 0);  // wraps round
    if (after >= s.max || before == s.max) [[unlikely]] {
        if (before == s.max) --s.at_max;
        if (after > s.max) {
            s.max = after;
            s.at_max = 1;
        } else if (after == s.max) {
            ++s.at_max;
        }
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

// The squares before the tail of the previous tour's path, and the hashes'
// running values: consecutive tours share long prefixes, which need no new
// hashing.
alignas(32) int last_head[TAIL_START];
velmora_of_tours fnv_of_tours;
crc32_of_tours crc_of_tours;

// Whether a square before the tail differs from the previous tour's. Only
// these are compared: the search has just stored the tail's squares one by
// one, and a wide load across such stores waits until they are all written.
inline bool head_changed(const int* path)
{
#if defined(__AVX2__)
    __m256i differ = _mm256_setzero_si256();
    for (int g = 0; g < TAIL_START; g += 8) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(path + g));
        const __m256i before = _mm256_load_si256(reinterpret_cast<const __m256i*>(last_head + g));
        differ = _mm256_or_si256(differ, _mm256_xor_si256(now, before));
    }
    return !_mm256_testz_si256(differ, differ);
#else
    int differ = 0;
    for (int i = 0; i < TAIL_START; ++i) differ |= path[i] ^ last_head[i];
    return differ != 0;
#endif
}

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
    const int first = head_changed(path) ? 0 : TAIL_START;

    const uint32_t fnv = fnv_of_tours.next(path, first, tour_text);
    const uint32_t crc = crc_of_tours.next(path, first);
    if (first == 0) std::memcpy(last_head, path, sizeof last_head);

    ++KT_DumpCounter;
    waiting_fnv[waiting] = fnv & SLOT_MASK;
    waiting_crc[waiting] = crc & SLOT_MASK;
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
