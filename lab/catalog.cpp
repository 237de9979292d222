#include "catalog.h"

#include <cstring>
#include <memory>
#include <stdexcept>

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
#ifdef LAB_HAVE_FARMHASH
#include <farmhash.h>
#endif
#ifdef LAB_HAVE_HIGHWAYHASH
#include <highwayhash/c_bindings.h>
#endif
#ifdef LAB_HAVE_B2
#include <blake2.h>
#endif
#ifdef LAB_HAVE_CRYPTO
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#endif

namespace {

// Adapts the hash to hash_fn. The length is narrowed to 32 bits, so a key has to be shorter than 4
// GiB.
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

// The seeded 32-bit entries: seed 0 gives the values of the library's
// unseeded call.
#ifdef LAB_HAVE_XXHASH
// The seed is 32 bits wide: the low 32 bits of the run's are taken.
uint32_t xxh32(const void* key, size_t length, uint64_t seed)
{
    return XXH32(key, length, static_cast<XXH32_hash_t>(seed));
}
// The low 32 bits of the 64-bit value. Under seed 0 XXH3_64bits_withSeed is
// XXH3_64bits, which is called itself: it makes no seeded secret.
uint32_t xxh3(const void* key, size_t length, uint64_t seed)
{
    return static_cast<uint32_t>(seed == 0 ? XXH3_64bits(key, length) : XXH3_64bits_withSeed(key, length, seed));
}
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
// The seed is 32 bits wide: the low 32 bits of the run's are taken.
uint32_t murmur3(const void* key, size_t length, uint64_t seed)
{
    uint32_t out[1];
    lmmh_x86_32(key, static_cast<unsigned>(length), static_cast<uint32_t>(seed), out);
    return out[0];
}
#endif

#ifdef LAB_HAVE_SODIUM
// SipHash-2-4's 8 bytes under the key of its reference vectors, 00 01 02
// ... 0f, its first 8 bytes XORed with the seed (little-endian): seed 0 is
// that key itself. The key is stored as two words, which SipHash reads
// back as such, rather than byte by byte.
void siphash_under_seed(const void* key, size_t length, uint64_t seed, unsigned char out[crypto_shorthash_BYTES])
{
    static_assert(crypto_shorthash_KEYBYTES == 2 * sizeof(uint64_t));
    const uint64_t k[2] = {little_endian(0x0706050403020100ull ^ seed), little_endian(0x0F0E0D0C0B0A0908ull)};
    crypto_shorthash(out, static_cast<const unsigned char*>(key), length, reinterpret_cast<const unsigned char*>(k));
}
// The 64-bit value read little-endian, its low 32 bits kept.
uint32_t siphash(const void* key, size_t length, uint64_t seed)
{
    unsigned char out[crypto_shorthash_BYTES];
    siphash_under_seed(key, length, seed, out);
    return static_cast<uint32_t>(little_endian_at(out));
}
#endif

#ifdef LAB_HAVE_ZLIB
uint32_t zlib_crc32(const void* key, size_t length)
{
    return static_cast<uint32_t>(
        crc32_z(crc32(0, nullptr, 0), static_cast<const Bytef*>(key), static_cast<z_size_t>(length)));
}
#endif

// The wide values, written out little-endian as the value's bytes, in one
// store rather than byte by byte: they are read back a word at a time.
void put64(void* out, uint64_t v)
{
    const uint64_t le = little_endian(v);
    std::memcpy(out, &le, sizeof le);
}

#ifdef LAB_HAVE_XXHASH
void xxh64_wide(const void* key, size_t length, uint64_t seed, void* out) { put64(out, XXH64(key, length, seed)); }
void xxh3_64_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    put64(out, XXH3_64bits_withSeed(key, length, seed));
}
void xxh3_128_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    const XXH128_hash_t v = XXH3_128bits_withSeed(key, length, seed);
    put64(out, v.low64);
    put64(static_cast<unsigned char*>(out) + 8, v.high64);
}
#endif

#ifdef LAB_HAVE_MURMURHASH
// The seed is 32 bits wide: the low 32 bits of the run's are taken.
void murmur3_x64_128_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    uint64_t v[2];
    lmmh_x64_128(key, static_cast<unsigned>(length), static_cast<uint32_t>(seed), v);
    put64(out, v[0]);
    put64(static_cast<unsigned char*>(out) + 8, v[1]);
}
#endif

#ifdef LAB_HAVE_SODIUM
void siphash_64_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    siphash_under_seed(key, length, seed, static_cast<unsigned char*>(out));
}
#endif

#ifdef LAB_HAVE_FARMHASH
void farm_fingerprint64_wide(const void* key, size_t length, uint64_t, void* out)
{
    put64(out, util::Fingerprint64(static_cast<const char*>(key), length));
}
void farm_hash64_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    put64(out, util::Hash64WithSeed(static_cast<const char*>(key), length, seed));
}
#endif

#ifdef LAB_HAVE_HIGHWAYHASH
// The key of the library's reference vectors, 00 01 ... 1f as four
// little-endian words, its first word XORed with the seed.
void highway64_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    const uint64_t k[4] = {0x0706050403020100ull ^ seed, 0x0F0E0D0C0B0A0908ull, 0x1716151413121110ull,
                           0x1F1E1D1C1B1A1918ull};
    put64(out, HighwayHash64(k, static_cast<const char*>(key), length));
}
#endif

#ifdef LAB_HAVE_B2
void blake2b_64_wide(const void* key, size_t length, uint64_t, void* out)
{
    blake2b(static_cast<uint8_t*>(out), key, nullptr, 8, length, 0);
}
// The first 16 bytes of the 32-byte digest.
void blake2b_256_wide(const void* key, size_t length, uint64_t, void* out)
{
    unsigned char d[32];
    blake2b(d, key, nullptr, sizeof d, length, 0);
    std::memcpy(out, d, 16);
}
#endif

#ifdef LAB_HAVE_CRYPTO
// The first 16 bytes of the digest. The one-call SHA256() looks the
// algorithm up afresh each time, which costs far more than the digest of
// a key, so it is fetched once and each thread keeps a context.
void sha256_wide(const void* key, size_t length, uint64_t, void* out)
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       &EVP_MD_CTX_free);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (md == nullptr || !context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), key, length) != 1 || EVP_DigestFinal_ex(context.get(), d, &n) != 1 || n < 16)
        throw std::runtime_error("OpenSSL's SHA-256 failed");
    std::memcpy(out, d, 16);
}
#endif

// A 32-bit hash that takes a seed, called as a wide one is: its value in
// the low bytes of a wide one's, the rest zero. Its vectors are those of
// seed 0.
template <uint32_t (*F)(const void*, size_t, uint64_t)>
void as_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    put64(out, F(key, length, seed));
}

// The n bytes 00, 01, ... n - 1. They are pushed one by one because the first is a zero byte, at
// which a string built from a plain C literal would end.
std::string bytes_upto(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// The 32-bit entries, Leaptrail's own first.
void add_32_bit_entries(std::vector<hash_entry>& c)
{
    c.push_back(
        {.name = "FNV1A_Velmora",
         .origin = "Leaptrail's own hash (hash/fnv.cpp, this build)",
         .in_default_set = true,
         .form = hash_form::velmora,
         .fn = velmora,
         .vectors = {
             {"", 0x219C1A0F}, {"a", 0xF2C79453}, {"123456789", 0x1B1E7C38}, {"0123456789abcdef", 0x83CBFDFC}}});
    c.push_back({.name = "CRC32",
                 .origin = "Leaptrail's CRC-32 by four tables (hash/crc32.cpp, this build)",
                 .in_default_set = true,
                 .form = hash_form::crc32,
                 .fn = crc32_four_tables,
                 .vectors = {{"", 0}, {"a", 0xE8B7BE43}, {"123456789", 0xCBF43926}}});
    c.push_back({.name = "FNV-1a",
                 .origin = "32-bit FNV-1a (written here)",
                 .in_default_set = true,
                 .fn = fnv1a,
                 .vectors = {{"", 0x811C9DC5}, {"a", 0xE40C292C}, {"foobar", 0xBF9CF968}}});
#ifdef LAB_HAVE_ISAL
    c.push_back({.name = "CRC32C",
                 .origin = "ISA-L crc32_iscsi " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                           std::to_string(ISAL_MINOR_VERSION) + "." + std::to_string(ISAL_PATCH_VERSION),
                 .fn = crc32c,
                 .vectors = {{"123456789", 0xE3069283}}});
#endif
#ifdef LAB_HAVE_MURMURHASH
    c.push_back(
        {.name = "MurmurHash3_x86_32",
         .origin = "libmurmurhash " LAB_MURMURHASH_VERSION " lmmh_x86_32, 32-bit seed (the low 32 bits of the run's)",
         .seeded = true,
         .in_default_set = true,
         .wide = as_wide<murmur3>,
         .vectors = {{"", 0}, {"Hello, world!", 0xC0363E43}}});
#endif
#ifdef LAB_HAVE_XXHASH
    c.push_back({.name = "XXH32",
                 .origin = "libxxhash " + xxhash_version() + " XXH32, 32-bit seed (the low 32 bits of the run's)",
                 .seeded = true,
                 .wide = as_wide<xxh32>,
                 .vectors = {{"", 0x02CC5D05}, {"a", 0x550D7456}}});
    c.push_back({.name = "XXH3",
                 .origin = "libxxhash " + xxhash_version() + " XXH3_64bits_withSeed, low 32 bits",
                 .seeded = true,
                 .in_default_set = true,
                 .wide = as_wide<xxh3>,
                 .vectors = {{"", 0x38D394C2}}});
#endif
#ifdef LAB_HAVE_SODIUM
    if (sodium_init() >= 0)
        c.push_back({.name = "SipHash-2-4",
                     .origin = std::string("libsodium ") + sodium_version_string() +
                               " crypto_shorthash, key 00..0f with the seed in its first 8 bytes, low 32 bits",
                     .seeded = true,
                     .wide = as_wide<siphash>,
                     .vectors = {{"", 0xDD0E0E31}, {bytes_upto(15), 0x49BE45E5}}});
#endif
#ifdef LAB_HAVE_ZLIB
    c.push_back({.name = "zlib-crc32",
                 .origin = std::string("zlib ") + zlibVersion() + " crc32",
                 .fn = zlib_crc32,
                 .vectors = {{"", 0}, {"123456789", 0xCBF43926}}});
#endif
}

// The hashes at their own width. Where the library publishes no value of
// its own, the vector is the value this library gave when the entry was
// written: it still catches a call wired the wrong way or a library that
// changed.
void add_wide_entries(std::vector<hash_entry>& c)
{
#ifdef LAB_HAVE_XXHASH
    const std::string xxhash = "libxxhash " + xxhash_version();
    c.push_back({.name = "XXH64",
                 .origin = xxhash + " XXH64",
                 .width = 64,
                 .seeded = true,
                 .wide = xxh64_wide,
                 .vectors = {{"", 0xEF46DB3751D8E999}}});
    c.push_back({.name = "XXH3-64",
                 .origin = xxhash + " XXH3_64bits_withSeed",
                 .width = 64,
                 .seeded = true,
                 .wide = xxh3_64_wide,
                 .vectors = {{"", 0x2D06800538D394C2}}});
    c.push_back({.name = "XXH3-128",
                 .origin = xxhash + " XXH3_128bits_withSeed",
                 .width = 128,
                 .seeded = true,
                 .wide = xxh3_128_wide,
                 .vectors = {{"", 0x6001C324468D497F, 0x99AA06D3014798D8}}});
#endif
#ifdef LAB_HAVE_MURMURHASH
    c.push_back({.name = "MurmurHash3_x64_128",
                 .origin = "libmurmurhash " LAB_MURMURHASH_VERSION " lmmh_x64_128, 32-bit seed",
                 .width = 128,
                 .seeded = true,
                 .wide = murmur3_x64_128_wide,
                 .vectors = {{"", 0, 0}, {"123456789", 0x3C84645EDB66CCA4, 0x99F8FAC73A1EA105}}});
#endif
#ifdef LAB_HAVE_SODIUM
    if (sodium_init() >= 0)
        c.push_back({.name = "SipHash-2-4-64",
                     .origin = std::string("libsodium ") + sodium_version_string() +
                               " crypto_shorthash, key 00..0f with the seed in its first 8 bytes",
                     .width = 64,
                     .seeded = true,
                     .wide = siphash_64_wide,
                     .vectors = {{"", 0x726FDB47DD0E0E31}}});
#endif
#ifdef LAB_HAVE_FARMHASH
    c.push_back({.name = "FarmHash-Fingerprint64",
                 .origin = "libfarmhash " LAB_FARMHASH_VERSION " util::Fingerprint64",
                 .width = 64,
                 .wide = farm_fingerprint64_wide,
                 .vectors = {{"", 0x9AE16A3B2F90404F}, {"123456789", 0x6290B5B99F49DC6A}}});
    c.push_back({.name = "FarmHash-Hash64",
                 .origin = "libfarmhash " LAB_FARMHASH_VERSION " util::Hash64WithSeed",
                 .width = 64,
                 .seeded = true,
                 .wide = farm_hash64_wide,
                 .vectors = {{"123456789", 0xF5C3CE56A5FE2029}}});
#endif
#ifdef LAB_HAVE_HIGHWAYHASH
    c.push_back({.name = "HighwayHash-64",
                 .origin = "libhighwayhash " LAB_HIGHWAYHASH_VERSION
                           " HighwayHash64, key 00..1f with the seed in its first word",
                 .width = 64,
                 .seeded = true,
                 .wide = highway64_wide,
                 .vectors = {{"", 0x907A56DE22C26E53}}});
#endif
    (void)c;
}

// The cryptographic digests, read at 64 or 128 bits.
void add_digest_entries(std::vector<hash_entry>& c)
{
#ifdef LAB_HAVE_B2
    c.push_back({.name = "BLAKE2b-64",
                 .origin = "libb2 " LAB_B2_VERSION " blake2b, 8-byte digest",
                 .width = 64,
                 .wide = blake2b_64_wide,
                 .vectors = {{"", 0xB4B2797457A0A6E4}, {"123456789", 0x3195AAE1BFED737E}}});
    c.push_back({.name = "BLAKE2b-256",
                 .origin = "libb2 " LAB_B2_VERSION " blake2b, 32-byte digest, its first 128 bits",
                 .width = 128,
                 .wide = blake2b_256_wide,
                 .vectors = {{"", 0xB243E526C051570E, 0xA1DA9960B02EABE8}}});
#endif
#ifdef LAB_HAVE_CRYPTO
    c.push_back({.name = "SHA-256",
                 .origin = OPENSSL_VERSION_TEXT ", SHA256, its first 128 bits",
                 .width = 128,
                 .wide = sha256_wide,
                 .vectors = {{"", 0x141CFC9842C4B0E3, 0x24B96F99C8F4FB9A}}});
#endif
    (void)c;
}

std::vector<hash_entry> build_catalog()
{
    std::vector<hash_entry> c;
    add_32_bit_entries(c);
    add_wide_entries(c);
    add_digest_entries(c);
    return c;
}

}  // namespace

const std::vector<hash_entry>& catalog()
{
    // Built once, on the first call, and not changed afterwards, so the pointers that find_hash
    // returns stay valid until the program exits.
    static const std::vector<hash_entry> c = build_catalog();
    return c;
}

const hash_entry* find_hash(const std::string& name)
{
    // The match is exact and case-sensitive, and the first entry of that name wins.
    for (const hash_entry& e : catalog())
        if (e.name == name) return &e;
    return nullptr;
}

std::string default_names()
{
    std::string s;
    for (const hash_entry& e : catalog())
        if (e.in_default_set) s += (s.empty() ? "" : ",") + e.name;
    return s;
}

bool vectors_pass(const hash_entry& e)
{
    for (const test_vector& v : e.vectors) {
        // The input's size is passed along, so vectors may contain zero bytes. Both halves are
        // compared; for values of 32 or 64 bits the high half is 0 on both sides.
        const hash_value h = value_of(e, v.input.data(), v.input.size());
        if (h.low != v.expected || h.high != v.expected_high) return false;
    }
    // An entry without vectors fails rather than passing with nothing checked.
    return !e.vectors.empty();
}
