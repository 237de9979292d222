#include "catalog.h"

#include <cstring>

#include "hash.h"

#ifdef LAB_HAVE_XXHASH
#include <xxhash.h>
#endif
#ifdef LAB_HAVE_ISAL
#include <isa-l.h>
#include <isa-l/crc.h>
#endif
#ifdef LAB_HAVE_MURMURHASH
#include <murmurhash.h>
#endif
#ifdef LAB_HAVE_SODIUM
#include <sodium.h>
#endif
#ifdef LAB_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

uint32_t velmora(const void* key, size_t length) { return FNV1A_Velmora(key, static_cast<uint32_t>(length)); }

uint32_t crc32_four_tables(const void* key, size_t length) { return crc32_slice4(key, static_cast<uint32_t>(length)); }

// FNV-1a with the published 32-bit prime and offset basis.
constexpr uint32_t FNV1A_PRIME = 16777619;

uint32_t fnv1a(const void* key, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(key);
    uint32_t h = FNV_BASIS;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * FNV1A_PRIME;
    return h;
}

#ifdef LAB_HAVE_XXHASH
uint32_t xxh32(const void* key, size_t length) { return XXH32(key, length, 0); }
// The low 32 bits of the 64-bit value.
uint32_t xxh3(const void* key, size_t length) { return static_cast<uint32_t>(XXH3_64bits(key, length)); }
std::string xxhash_version()
{
    const unsigned v = XXH_versionNumber();
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}
#endif

#ifdef LAB_HAVE_ISAL
// CRC-32C with the usual conditioning: all ones in, complement out.
uint32_t crc32c(const void* key, size_t length)
{
    return ~crc32_iscsi(static_cast<unsigned char*>(const_cast<void*>(key)), static_cast<int>(length), 0xFFFFFFFF);
}
#endif

#ifdef LAB_HAVE_MURMURHASH
uint32_t murmur3(const void* key, size_t length)
{
    uint32_t out[1];
    lmmh_x86_32(key, static_cast<unsigned>(length), 0, out);
    return out[0];
}
#endif

#ifdef LAB_HAVE_SODIUM
// SipHash-2-4 under the fixed key 00 01 02 ... 0f (the key of its reference
// vectors); the 64-bit value read little-endian, its low 32 bits kept.
unsigned char siphash_key[crypto_shorthash_KEYBYTES];
uint32_t siphash(const void* key, size_t length)
{
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, static_cast<const unsigned char*>(key), length, siphash_key);
    uint32_t low;
    std::memcpy(&low, out, 4);
    return low;
}
#endif

#ifdef LAB_HAVE_ZLIB
uint32_t zlib_crc32(const void* key, size_t length)
{
    return static_cast<uint32_t>(
        crc32_z(crc32(0, nullptr, 0), static_cast<const Bytef*>(key), static_cast<z_size_t>(length)));
}
#endif

std::string bytes_upto(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

std::vector<hash_entry> build_catalog()
{
    std::vector<hash_entry> c;
    c.push_back({"FNV1A_Velmora",
                 "Leaptrail's own hash (hash/fnv.cpp, this build)",
                 hash_form::velmora,
                 velmora,
                 {{"", 0x219C1A0F}, {"a", 0xF2C79453}, {"123456789", 0x1B1E7C38}, {"0123456789abcdef", 0x83CBFDFC}},
                 true});
    c.push_back({"CRC32",
                 "Leaptrail's CRC-32 by four tables (hash/crc32.cpp, this build)",
                 hash_form::crc32,
                 crc32_four_tables,
                 {{"", 0}, {"a", 0xE8B7BE43}, {"123456789", 0xCBF43926}},
                 true});
    c.push_back({"FNV-1a",
                 "32-bit FNV-1a (written here)",
                 hash_form::whole,
                 fnv1a,
                 {{"", 0x811C9DC5}, {"a", 0xE40C292C}, {"foobar", 0xBF9CF968}},
                 true});
#ifdef LAB_HAVE_ISAL
    c.push_back({"CRC32C",
                 "ISA-L crc32_iscsi " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) +
                     "." + std::to_string(ISAL_PATCH_VERSION),
                 hash_form::whole,
                 crc32c,
                 {{"123456789", 0xE3069283}},
                 false});
#endif
#ifdef LAB_HAVE_MURMURHASH
    c.push_back({"MurmurHash3_x86_32",
                 "libmurmurhash " LAB_MURMURHASH_VERSION " lmmh_x86_32, seed 0",
                 hash_form::whole,
                 murmur3,
                 {{"", 0}, {"Hello, world!", 0xC0363E43}},
                 true});
#endif
#ifdef LAB_HAVE_XXHASH
    c.push_back({"XXH32",
                 "libxxhash " + xxhash_version() + " XXH32, seed 0",
                 hash_form::whole,
                 xxh32,
                 {{"", 0x02CC5D05}, {"a", 0x550D7456}},
                 false});
    c.push_back({"XXH3",
                 "libxxhash " + xxhash_version() + " XXH3_64bits, low 32 bits",
                 hash_form::whole,
                 xxh3,
                 {{"", 0x38D394C2}},
                 true});
#endif
#ifdef LAB_HAVE_SODIUM
    if (sodium_init() >= 0) {
        for (size_t i = 0; i < sizeof siphash_key; ++i) siphash_key[i] = static_cast<unsigned char>(i);
        c.push_back({"SipHash-2-4",
                     std::string("libsodium ") + sodium_version_string() + " crypto_shorthash, key 00..0f, low 32 bits",
                     hash_form::whole,
                     siphash,
                     {{"", 0xDD0E0E31}, {bytes_upto(15), 0x49BE45E5}},
                     false});
    }
#endif
#ifdef LAB_HAVE_ZLIB
    c.push_back({"zlib-crc32",
                 std::string("zlib ") + zlibVersion() + " crc32",
                 hash_form::whole,
                 zlib_crc32,
                 {{"", 0}, {"123456789", 0xCBF43926}},
                 false});
#endif
    return c;
}

}  // namespace

const std::vector<hash_entry>& catalog()
{
    static const std::vector<hash_entry> c = build_catalog();
    return c;
}

const hash_entry* find_hash(const std::string& name)
{
    for (const hash_entry& e : catalog())
        if (e.name == name) return &e;
    return nullptr;
}

std::string default_names()
{
    std::string s;
    for (const hash_entry& e : catalog())
        if (e.by_default) s += (s.empty() ? "" : ",") + e.name;
    return s;
}

bool vectors_pass(const hash_entry& e)
{
    for (const test_vector& v : e.vectors)
        if (e.fn(v.input.data(), v.input.size()) != v.expected) return false;
    return !e.vectors.empty();
}
