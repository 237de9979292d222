// Which of the catalog's entries come from which library, and whether
// configure found it (LAB_FOUND_<LIB>, from the build): the catalog and
// --list must hold exactly these.
#pragma once

#include <string>
#include <vector>

struct library_entries {
    const char* library;  // as the entries' origin names it
    bool found;
    std::vector<std::string> names;
};
inline const library_entries libraries[] = {
    {"ISA-L", LAB_FOUND_ISAL, {"CRC32C"}},
    {"libmurmurhash", LAB_FOUND_MURMURHASH, {"MurmurHash3_x86_32", "MurmurHash3_x64_128"}},
    {"libxxhash", LAB_FOUND_XXHASH, {"XXH32", "XXH3", "XXH64", "XXH3-64", "XXH3-128"}},
    {"libsodium", LAB_FOUND_SODIUM, {"SipHash-2-4", "SipHash-2-4-64"}},
    {"zlib", LAB_FOUND_ZLIB, {"zlib-crc32"}},
    {"libfarmhash", LAB_FOUND_FARMHASH, {"FarmHash-Fingerprint64", "FarmHash-Hash64"}},
    {"libhighwayhash", LAB_FOUND_HIGHWAYHASH, {"HighwayHash-64"}},
    {"libb2", LAB_FOUND_B2, {"BLAKE2b-64", "BLAKE2b-256"}},
    {"OpenSSL", LAB_FOUND_CRYPTO, {"SHA-256"}},
};

// The entries every build has.
inline const char* const own_entries[] = {"FNV1A_Velmora", "CRC32", "FNV-1a"};
