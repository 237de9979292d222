// Plugins that go wrong, for the lab's tests: symbols that are data, not
// functions, descriptors whose name cannot be read or whose function writes
// past its value, one that says it is seeded and ignores its seed, and
// hashes that fault, abort or exit on a given call (the lab times each hash
// alone first, in at most 9 rounds of 4,096 calls on a thread of its own,
// so the 50,000th comes in the run, on a worker thread).
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "leaptrail/hash_plugin.h"

namespace {

uint32_t fnv1a(const void* key, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(key);
    uint32_t h = 0x811C9DC5;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619;
    return h;
}

// Whether this is the call on which to go wrong, counted per symbol.
template <int Symbol>
bool on_call(uint64_t n)
{
    static std::atomic<uint64_t> calls{0};
    return calls.fetch_add(1) + 1 == n;
}

// A write to a page that may not be touched: a real SIGSEGV.
void write_to_no_page()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

// A read of a file's page beyond its end: a real SIGBUS.
void read_past_a_file()
{
    FILE* f = tmpfile();
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    (void)*static_cast<volatile char*>(page);
}

volatile int zero = 0;
volatile uint32_t never = 0xFFFFFFFF;

// Checked division would report instead of trapping; a numerator the
// compiler cannot see keeps the division a division.
__attribute__((no_sanitize("undefined"))) int divide_by_zero(size_t numerator)
{
    return static_cast<int>(numerator) / zero;
}

// Deeper until the thread's stack runs out.
__attribute__((noinline)) uint32_t deeper(uint32_t n)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(n);
    if (n == never) return 0;
    return deeper(n + 1) + static_cast<uint32_t>(frame[0]);
}

}  // namespace

extern "C" {

// Symbols that are no functions: calling any of them crashes.
// extern: a const object at namespace scope is otherwise not exported.
extern const uint32_t data_table[4];
const uint32_t data_table[4] = {1, 2, 3, 4};
uint32_t counter = 0;
uint32_t (*hash_pointer)(const void*, size_t) = fnv1a;
thread_local uint32_t per_thread = 0;

uint32_t segv_at_call_1(const void* key, size_t length)
{
    if (on_call<1>(1)) write_to_no_page();
    return fnv1a(key, length);
}

uint32_t segv_at_call_50000(const void* key, size_t length)
{
    if (on_call<2>(50000)) write_to_no_page();
    return fnv1a(key, length);
}

uint32_t bus_at_call_50000(const void* key, size_t length)
{
    if (on_call<3>(50000)) read_past_a_file();
    return fnv1a(key, length);
}

uint32_t fpe_at_call_50000(const void* key, size_t length)
{
    if (on_call<4>(50000)) return static_cast<uint32_t>(divide_by_zero(length));
    return fnv1a(key, length);
}

uint32_t trap_at_call_50000(const void* key, size_t length)
{
    if (on_call<5>(50000)) __builtin_trap();
    return fnv1a(key, length);
}

uint32_t abort_at_call_50000(const void* key, size_t length)
{
    if (on_call<6>(50000)) std::abort();
    return fnv1a(key, length);
}

uint32_t overflow_at_call_50000(const void* key, size_t length)
{
    if (on_call<7>(50000)) return deeper(0);
    return fnv1a(key, length);
}

// The fault on a thread of the plugin's own, which the lab does not run.
uint32_t segv_on_own_thread_at_call_50000(const void* key, size_t length)
{
    if (on_call<11>(50000)) std::thread(write_to_no_page).join();
    return fnv1a(key, length);
}

uint32_t exit_at_call_1(const void* key, size_t length)
{
    if (on_call<8>(1)) std::exit(0);
    return fnv1a(key, length);
}

uint32_t exit_at_call_50000(const void* key, size_t length)
{
    if (on_call<9>(50000)) std::exit(0);
    return fnv1a(key, length);
}

uint32_t quick_exit_at_call_50000(const void* key, size_t length)
{
    if (on_call<10>(50000)) std::quick_exit(3);
    return fnv1a(key, length);
}

// Descriptors the lab refuses, each for one fault.
void wide_fnv(const void* key, size_t length, uint64_t, void* out)
{
    const uint32_t v = fnv1a(key, length);
    std::memcpy(out, &v, 4);
}
extern const leaptrail_hash_plugin width_48 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Width-48", 48, 0, wide_fnv};
extern const leaptrail_hash_plugin version_9 = {9, "Version-9", 32, 0, wide_fnv};
extern const leaptrail_hash_plugin no_name = {LEAPTRAIL_HASH_PLUGIN_VERSION, nullptr, 32, 0, wide_fnv};
extern const leaptrail_hash_plugin seed_in_name = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Named@3", 32, 0, wide_fnv};
extern const leaptrail_hash_plugin no_function = {LEAPTRAIL_HASH_PLUGIN_VERSION, "No-function", 32, 0, nullptr};
// One the lab runs, but once and unseeded: it says it is seeded, and its
// function never reads the seed.
extern const leaptrail_hash_plugin seed_ignored = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Seed-ignored", 32, 1, wide_fnv};

// Names the lab cannot read: an address no process maps, and a page that
// may not be read, set as the object loads.
extern const leaptrail_hash_plugin name_unmapped = {LEAPTRAIL_HASH_PLUGIN_VERSION, reinterpret_cast<const char*>(16),
                                                    32, 0, wide_fnv};
leaptrail_hash_plugin name_unreadable = {LEAPTRAIL_HASH_PLUGIN_VERSION, nullptr, 32, 0, wide_fnv};
__attribute__((constructor)) void point_at_no_page()
{
    name_unreadable.name = static_cast<const char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}
}

namespace {

// Writes bytes bytes of value to out, as a whole digest copied into a
// narrower value would; those past the first 16 all fill where fill is a
// byte.
void put(const void* key, size_t length, uint64_t seed, void* out, size_t bytes, int fill = -1)
{
    unsigned char v[64];
    const uint32_t h = fnv1a(key, length) ^ static_cast<uint32_t>(seed);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>(h >> (i % 4 * 8) ^ i);
    if (fill >= 0)
        for (size_t i = 16; i < bytes; ++i) v[i] = static_cast<unsigned char>(fill);
    std::memcpy(out, v, bytes);
}

template <size_t Bytes, int Fill = -1>
void writes(const void* key, size_t length, uint64_t seed, void* out)
{
    put(key, length, seed, out, Bytes, Fill);
}

}  // namespace

extern "C" {

// Descriptors whose function writes past its value, or short of it.
extern const leaptrail_hash_plugin writes_17 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-17", 128, 0, writes<17>};
extern const leaptrail_hash_plugin writes_20 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-20", 128, 1, writes<20>};
extern const leaptrail_hash_plugin writes_32 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-32", 128, 0, writes<32>};
extern const leaptrail_hash_plugin writes_64 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-64", 128, 0, writes<64>};
// Past the value, the bytes the lab may fill its room with.
extern const leaptrail_hash_plugin writes_32_of_a5 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-32-A5", 128, 0,
                                                      writes<32, 0xA5>};
extern const leaptrail_hash_plugin writes_32_of_5a = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-32-5A", 128, 0,
                                                      writes<32, 0x5A>};
extern const leaptrail_hash_plugin writes_16_at_64 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-16-at-64", 64, 0,
                                                      writes<16>};
extern const leaptrail_hash_plugin writes_8_at_32 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-8-at-32", 32, 1, writes<8>};
extern const leaptrail_hash_plugin writes_8_at_128 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-8-at-128", 128, 0,
                                                      writes<8>};

// Its 4 bytes while the lab loads and times it, 32 from the 50,000th call
// on, in the run.
void late_overrun(const void* key, size_t length, uint64_t seed, void* out)
{
    static std::atomic<uint64_t> calls{0};
    put(key, length, seed, out, calls.fetch_add(1) + 1 >= 50000 ? 32 : 4);
}
extern const leaptrail_hash_plugin writes_32_from_call_50000 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Writes-32-late", 32, 0,
                                                                late_overrun};
}

// A good 64-bit hash (FNV-1a-64 of the key through splitmix64's finalizer)
// but for bit 40, which is 1 with probability 0.55.
uint64_t finalized(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}
void leaning_bit(const void* key, size_t length, uint64_t, void* out)
{
    uint64_t h = 0xCBF29CE484222325;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<const uint8_t*>(key)[i]) * 0x100000001B3;
    uint64_t v = finalized(h);
    constexpr uint64_t bit = uint64_t{1} << 40;
    v = finalized(v ^ 0x9E3779B97F4A7C15) % 100 < 55 ? v | bit : v & ~bit;
    std::memcpy(out, &v, 8);
}
extern const leaptrail_hash_plugin leaning_bit_40 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Leaning-bit-40", 64, 0,
                                                     leaning_bit};

// Good 64-bit values but in a quarter of them, whose bits 24 to 31 (in the
// top 40) or 32 to 39 (in the bottom 40) are copies of others: their top,
// or bottom, 40 bits then repeat 16 times as often as an ideal hash's,
// while each 32-bit window and each 8-bit one stays even.
uint64_t fnv_finalized(const void* key, size_t length)
{
    uint64_t h = 0xCBF29CE484222325;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<const uint8_t*>(key)[i]) * 0x100000001B3;
    return finalized(h);
}
void weak_top(const void* key, size_t length, uint64_t, void* out)
{
    uint64_t v = fnv_finalized(key, length);
    if ((v & 3) == 0) v = (v & ~(uint64_t{0xFF} << 24)) | (v >> 40 & 0xFF) << 24;
    std::memcpy(out, &v, 8);
}
void weak_bottom(const void* key, size_t length, uint64_t, void* out)
{
    uint64_t v = fnv_finalized(key, length);
    if ((v >> 62) == 0) v = (v & ~(uint64_t{0xFF} << 32)) | (v >> 8 & 0xFF) << 32;
    std::memcpy(out, &v, 8);
}
extern const leaptrail_hash_plugin weak_top_40 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Weak-top-40", 64, 0, weak_top};
extern const leaptrail_hash_plugin weak_bottom_40 = {LEAPTRAIL_HASH_PLUGIN_VERSION, "Weak-bottom-40", 64, 0,
                                                     weak_bottom};
