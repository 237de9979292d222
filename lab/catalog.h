// The hashes a run can put through the tours: built in, from libraries, or
// loaded from a user's shared object.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The C signature of a 32-bit hash without a seed, and of a plain plugin's
// symbol.
using hash_fn = uint32_t (*)(const void* key, size_t length);
// The signature of a hash of any width that may take a seed: the value's
// width / 8 bytes, little-endian, into out.
using wide_fn = void (*)(const void* key, size_t length, uint64_t seed, void* out);

// A value of up to 128 bits: a 32-bit one in the low half of low.
struct hash_value {
    uint64_t low = 0, high = 0;
};

// How a run computes an entry: FNV1A_Velmora and CRC32 over the tour text
// resume from the first changed block or word; every other one is called on
// the whole key.
enum class hash_form { velmora, crc32, whole };

struct test_vector {
    std::string input;
    uint64_t expected;           // the value, or its low 64 bits
    uint64_t expected_high = 0;  // the high 64 bits of a 128-bit value
};

// An entry, or a hash the run was given. The catalog writes each entry with
// designated initializers, its fields named in this order.
struct hash_entry {
    std::string name;
    std::string origin;   // where the code comes from, with its version
    int width = 32;       // bits of the value: 32, 64 or 128
    bool seeded = false;  // whether the seed changes the function
    bool in_default_set = false;
    hash_form form = hash_form::whole;
    hash_fn fn = nullptr;              // a 32-bit hash without a seed
    wide_fn wide = nullptr;            // any other: when set, fn is not used
    std::vector<test_vector> vectors;  // published values
    uint64_t seed = 0;
    std::string family = {};  // of an entry run under several seeds: its name without the seed
};

// v in little-endian byte order, as the wide values are stored.
constexpr uint64_t little_endian(uint64_t v)
{
    return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}

// The 64-bit number stored little-endian at p: one load, not eight.
inline uint64_t little_endian_at(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return little_endian(v);
}

// The value of key under e, with e's seed.
inline hash_value value_of(const hash_entry& e, const void* key, size_t length)
{
    hash_value v;
    if (!e.wide) {
        v.low = e.fn(key, length);
    } else {
        unsigned char out[16] = {};
        e.wide(key, length, e.seed, out);
        v.low = little_endian_at(out);
        v.high = little_endian_at(out + 8);
    }
    return v;
}

// The 32-bit windows of a value that are counted on their own: its low
// 32 bits and its high 32 bits (one and the same for a 32-bit value).
constexpr int windows_of(int width) { return width == 32 ? 1 : 2; }
inline uint32_t low_window(const hash_value& v) { return static_cast<uint32_t>(v.low); }
inline uint32_t high_window(const hash_value& v, int width)
{
    return static_cast<uint32_t>(width == 32 ? v.low : width == 64 ? v.low >> 32 : v.high >> 32);
}

// Every built-in entry, in the order --list shows them.
const std::vector<hash_entry>& catalog();

// The entry of that name, or nullptr.
const hash_entry* find_hash(const std::string& name);

// The names of the default set, comma-separated.
std::string default_names();

// Whether every published vector of the entry gives its value on this build.
bool vectors_pass(const hash_entry& e);

// Loads FILE.so[:SYMBOL] (the symbol defaults to "hash"), at most 64 of
// them; on failure returns false with the reason (dlerror's text, or why the
// symbol is no function: data, say) in error. From the first load on, a
// fault while a plugin runs leaves a line on standard error that names it (a
// fault elsewhere, one that names every plugin loaded), and an exit called
// in a plugin ends the run with status 70 after such a line.
bool load_plugin(const std::string& given, hash_entry& out, std::string& error);
