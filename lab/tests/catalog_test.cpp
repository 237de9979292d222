#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "hash.h"
#include "library_entries.h"

namespace {

std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
    return b;
}

std::string bytes_upto(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// The first tour from A8, as its text.
const std::string first_tour =
    "A8C7E8G7H5G3H1F2H3G1E2C1A2B4A6B8D7F8H7G5F7H8G6H4G2E1C2A1B3A5B7D8C6A7C8E7G8H6G4H2F1D2B1A3B5D6F5D4F3E5C4B2D3F4E6"
    "C5A4B6D5F6E4C3D1E3";

// The values published with each function (and, for Leaptrail's two, in
// its own documentation), written out here rather than taken from the
// catalog's own table.
struct published {
    const char* hash;
    std::string input;
    uint64_t expected;           // the value, or its low 64 bits (little-endian)
    uint64_t expected_high = 0;  // the high 64 bits of a 128-bit value
    uint64_t seed = 0;
};
const published vectors[] = {
    {"FNV1A_Velmora", "", 0x219C1A0F},
    {"FNV1A_Velmora", "abc", 0xA335276A},
    {"FNV1A_Velmora", "123456789", 0x1B1E7C38},
    {"FNV1A_Velmora", bytes_upto(40), 0x9DA46AAC},
    {"FNV1A_Velmora", first_tour, 0x9B7873B8},
    {"CRC32", "", 0x00000000},
    {"CRC32", "abc", 0x352441C2},
    {"CRC32", "123456789", 0xCBF43926},
    {"CRC32", first_tour, 0x80075B87},
    {"FNV-1a", "", 0x811C9DC5},
    {"FNV-1a", "a", 0xE40C292C},
    {"FNV-1a", "foobar", 0xBF9CF968},
    {"CRC32C", "123456789", 0xE3069283},  // the CRC-32C check value
    {"MurmurHash3_x86_32", "", 0x00000000},
    {"MurmurHash3_x86_32", "Hello, world!", 0xC0363E43},
    {"MurmurHash3_x86_32", "", 0x514E28B7, 0, 1},
    {"MurmurHash3_x86_32", "", 0x81F16F39, 0, 0xFFFFFFFF},
    {"MurmurHash3_x86_32", "Hello, world!", 0xFAF6CDB3, 0, 1234},
    {"XXH32", "", 0x02CC5D05},
    {"XXH32", "a", 0x550D7456},
    {"XXH32", "", 0x36B78AE7, 0, 0x9E3779B1},
    {"XXH3", "", 0x38D394C2},  // XXH3_64bits("") = 0x2D06800538D394C2
    // XXH3_64bits_withSeed("", 0x9E3779B185EBCA8D) = 0xA8A6B918B2F0364A
    {"XXH3", "", 0xB2F0364A, 0, 0x9E3779B185EBCA8D},
    // SipHash-2-4's reference vectors under the key 00..0f: the empty message
    // gives 0x726FDB47DD0E0E31, the 15 bytes 00..0e 0xA129CA6149BE45E5.
    {"SipHash-2-4", "", 0xDD0E0E31},
    {"SipHash-2-4", bytes_upto(15), 0x49BE45E5},
    {"zlib-crc32", "123456789", 0xCBF43926},
    // At their own width; the digests' bytes read little-endian.
    {"XXH64", "", 0xEF46DB3751D8E999},
    {"XXH3-64", "", 0x2D06800538D394C2},
    {"XXH3-64", "", 0xA8A6B918B2F0364A, 0, 0x9E3779B185EBCA8D},
    {"XXH3-128", "", 0x6001C324468D497F, 0x99AA06D3014798D8},
    {"MurmurHash3_x64_128", "", 0, 0},
    {"SipHash-2-4-64", "", 0x726FDB47DD0E0E31},
    {"SipHash-2-4-64", bytes_upto(15), 0xA129CA6149BE45E5},
    {"HighwayHash-64", "", 0x907A56DE22C26E53},
    // BLAKE2b-256 and SHA-256 of the empty message: 0e5751c0 26e543b2
    // e8ab2eb0 6099daa1 ... and e3b0c442 98fc1c14 9afbf4c8 996fb924 ...
    {"BLAKE2b-256", "", 0xB243E526C051570E, 0xA1DA9960B02EABE8},
    {"SHA-256", "", 0x141CFC9842C4B0E3, 0x24B96F99C8F4FB9A},
};

}  // namespace

TEST(Catalog, EveryEntryGivesItsPublishedValues)
{
    int checked = 0;
    for (const published& v : vectors) {
        const hash_entry* found = find_hash(v.hash);
        if (!found) continue;  // its library was not found: checked in the test below
        hash_entry e = *found;
        e.seed = v.seed;
        const hash_value got = value_of(e, v.input.data(), v.input.size());
        EXPECT_EQ(got.low, v.expected) << v.hash << " of " << v.input.size() << " bytes, seed " << hex(v.seed)
                                       << ": got " << hex(got.low) << ", expected " << hex(v.expected);
        EXPECT_EQ(got.high, v.expected_high) << v.hash << " of " << v.input.size() << " bytes, high 64 bits";
        ++checked;
    }
    EXPECT_GE(checked, 12);
    for (const hash_entry& e : catalog()) EXPECT_TRUE(vectors_pass(e)) << e.name;
}

// Exactly the entries of the libraries that configure found, each from its
// library, and none of those it did not find.
TEST(Catalog, HoldsTheEntriesOfTheLibrariesFoundAndNoOthers)
{
    std::multiset<std::string> expected(std::begin(own_entries), std::end(own_entries));
    for (const library_entries& lib : libraries) {
        for (const std::string& name : lib.names) {
            const hash_entry* e = find_hash(name);
            if (!lib.found) {
                EXPECT_EQ(e, nullptr) << name << " is built, though " << lib.library << " was not found";
                continue;
            }
            expected.insert(name);
            EXPECT_NE(e, nullptr) << name << " is missing, though " << lib.library << " was found";
            if (e) {
                EXPECT_EQ(e->origin.rfind(lib.library, 0), 0u) << name << ": " << e->origin;
            }
        }
    }
    std::multiset<std::string> names;
    for (const hash_entry& e : catalog()) names.insert(e.name);
    EXPECT_EQ(names, expected);
}

TEST(Catalog, ZlibCrc32EqualsLeaptrailsCrc32OnEveryKey)
{
    if (!LAB_FOUND_ZLIB) GTEST_SKIP() << "zlib was not found at configure time";
    const hash_entry* z = find_hash("zlib-crc32");
    const hash_entry* c = find_hash("CRC32");
    ASSERT_NE(z, nullptr);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> keys;
    for (const published& v : vectors) keys.push_back(v.input);
    // Every length 0..300 at every start offset 0..3, and random keys.
    std::mt19937 random(14);
    std::string buffer(304, '\0');
    for (char& ch : buffer) ch = static_cast<char>(random());
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n = 0; n <= 300; ++n) keys.push_back(buffer.substr(offset, n));
    for (const std::string& k : keys)
        EXPECT_EQ(z->fn(k.data(), k.size()), c->fn(k.data(), k.size())) << k.size() << " bytes";
}

TEST(Catalog, TheDefaultSetIsInTheCatalog)
{
    const std::string names = default_names();
    EXPECT_EQ(names.rfind("FNV1A_Velmora,CRC32", 0), 0u) << names;
    size_t n = 0;
    for (const hash_entry& e : catalog()) n += e.in_default_set;
    EXPECT_GE(n, 2u);
    EXPECT_EQ(find_hash("no such hash"), nullptr);
}

TEST(Catalog, APluginThatCannotBeLoadedSaysWhy)
{
    hash_entry e;
    std::string error;
    EXPECT_FALSE(load_plugin("/nonexistent/plugin.so", e, error));
    EXPECT_NE(error.find("/nonexistent/plugin.so"), std::string::npos) << error;
}

// A seeded entry is a family of functions: another seed gives other
// values. An entry without a seed ignores it. A value's width is that of
// the function: the bits above it stay zero.
TEST(Catalog, SeedsAndWidthsAreThoseOfTheFunction)
{
    const std::string key = first_tour;
    int seeded = 0;
    for (const hash_entry& e : catalog()) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.width == 32 || e.width == 64 || e.width == 128);
        hash_entry other = e;
        other.seed = 0x9E3779B97F4A7C15;
        const hash_value a = value_of(e, key.data(), key.size()), b = value_of(other, key.data(), key.size());
        if (e.seeded) {
            ++seeded;
            EXPECT_TRUE(a.low != b.low || a.high != b.high);
        } else {
            EXPECT_EQ(a.low, b.low);
            EXPECT_EQ(a.high, b.high);
        }
        if (e.width == 32) {
            EXPECT_EQ(a.low >> 32, 0u);
        }
        if (e.width <= 64) {
            EXPECT_EQ(a.high, 0u);
        } else {
            EXPECT_NE(a.high, 0u);
        }
    }
    if (LAB_FOUND_XXHASH) {
        EXPECT_GE(seeded, 3);
    }
}

// The 32-bit entries whose library takes a seed take the run's: one whose
// seed parameter is 32 bits wide its low 32 bits, so that seeds 2^32 apart
// give the same values; a 32-bit window of a wider function the whole
// seed, as the wide entry does, and its low 32 bits under the same seed
// (seed 0 too, which XXH3 computes by the unseeded call). Seed 0 is the
// unseeded call: the published vectors above.
TEST(Catalog, The32BitEntriesTakeTheSeedOfTheirLibrary)
{
    const struct {
        const char* hash;
        const char* wide;  // the entry of the whole function, if any
    } cases[] = {
        {"XXH32", nullptr},
        {"MurmurHash3_x86_32", nullptr},
        {"XXH3", "XXH3-64"},
        {"SipHash-2-4", "SipHash-2-4-64"},
    };
    int checked = 0;
    for (const auto& c : cases) {
        const hash_entry* e = find_hash(c.hash);
        if (!e) continue;  // its library was not found
        SCOPED_TRACE(c.hash);
        ++checked;
        EXPECT_TRUE(e->seeded);
        EXPECT_EQ(e->width, 32);
        const hash_entry* wide = c.wide ? find_hash(c.wide) : nullptr;
        ASSERT_EQ(wide == nullptr, c.wide == nullptr);
        for (const std::string& key : {std::string(), first_tour, bytes_upto(40)})
            for (const uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{0xFFFFFFFF}, uint64_t{0x9E3779B97F4A7C15}}) {
                SCOPED_TRACE(hex(seed) + ", " + std::to_string(key.size()) + " bytes");
                hash_entry s = *e, high = *e;
                s.seed = seed;
                high.seed = seed ^ (uint64_t{0xA5A5A5A5} << 32);
                const uint64_t v = value_of(s, key.data(), key.size()).low;
                if (wide) {
                    hash_entry w = *wide;
                    w.seed = seed;
                    EXPECT_EQ(v, value_of(w, key.data(), key.size()).low & 0xFFFFFFFF);
                }
                if (seed == 0) continue;
                EXPECT_NE(v, value_of(*e, key.data(), key.size()).low);
                if (wide) {
                    EXPECT_NE(value_of(high, key.data(), key.size()).low, v);
                } else {
                    EXPECT_EQ(value_of(high, key.data(), key.size()).low, v);
                }
            }
    }
    EXPECT_EQ(checked, 2 * LAB_FOUND_XXHASH + LAB_FOUND_MURMURHASH + LAB_FOUND_SODIUM);
}

// A symbol that is data would crash the run on its first key: it is refused,
// saying what it is, and no entry is made of it.
TEST(Catalog, APluginSymbolThatIsNotAFunctionIsRefused)
{
    const struct {
        const char* symbol;
        const char* says;
    } data[] = {
        {"data_table", "data_table is data, not a function"},
        {"counter", "counter is data, not a function"},
        {"hash_pointer", "hash_pointer is data, not a function"},
        // Each thread's copy lies outside every loaded object.
        {"per_thread", "per_thread is not in any loaded code"},
    };
    for (const auto& c : data) {
        hash_entry e;
        std::string error;
        EXPECT_FALSE(load_plugin(std::string(FAULTY_PLUGIN) + ":" + c.symbol, e, error)) << c.symbol;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find(FAULTY_PLUGIN), 0u) << error;
        EXPECT_EQ(e.fn, nullptr) << c.symbol;
    }
}

// A function loads, and its entry computes the plugin's function.
TEST(Catalog, APluginFunctionLoadsAndComputesItsHash)
{
    hash_entry e;
    std::string error;
    ASSERT_TRUE(load_plugin(std::string(TEST_PLUGIN) + ":fnv1a_copy", e, error)) << error;
    EXPECT_EQ(e.name, "test_plugin:fnv1a_copy");
    ASSERT_NE(e.fn, nullptr);
    for (const published& v : vectors) {
        if (std::string(v.hash) == "FNV-1a") {
            EXPECT_EQ(e.fn(v.input.data(), v.input.size()), v.expected) << v.input;
        }
    }
}

namespace {

// FNV-1a at 64 bits, its offset basis XORed with the seed: the example
// plugin's hash, written out again here.
uint64_t fnv1a_64(const std::string& key, uint64_t seed)
{
    uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

}  // namespace

// The example plugin exports both kinds: by default its descriptor, a
// seeded 64-bit hash under its own name; by name, its plain function.
TEST(Catalog, TheExamplePluginLoadsAsADescriptorAndAsAFunction)
{
    hash_entry wide, plain;
    std::string error;
    ASSERT_TRUE(load_plugin(EXAMPLE_PLUGIN, wide, error)) << error;
    EXPECT_EQ(wide.name, "FNV-1a-64");
    EXPECT_EQ(wide.width, 64);
    EXPECT_TRUE(wide.seeded);
    EXPECT_NE(wide.origin.find("descriptor leaptrail_hash_plugin"), std::string::npos) << wide.origin;
    for (const uint64_t seed : {uint64_t{0}, uint64_t{5}, ~uint64_t{0}})
        for (const std::string& key : {std::string(), first_tour, bytes_upto(40)}) {
            wide.seed = seed;
            const hash_value v = value_of(wide, key.data(), key.size());
            EXPECT_EQ(v.low, fnv1a_64(key, seed)) << "seed " << seed << ", " << key.size() << " bytes";
            EXPECT_EQ(v.high, 0u);
        }
    ASSERT_TRUE(load_plugin(std::string(EXAMPLE_PLUGIN) + ":hash", plain, error)) << error;
    EXPECT_EQ(plain.width, 32);
    EXPECT_FALSE(plain.seeded);
    const hash_entry* fnv = find_hash("FNV-1a");
    ASSERT_NE(fnv, nullptr);
    EXPECT_EQ(value_of(plain, first_tour.data(), first_tour.size()).low, fnv->fn(first_tour.data(), first_tour.size()));
}
