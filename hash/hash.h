// The two 32-bit hashes that the census compares.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// FNV-1a's offset basis, the start value of both lanes.
constexpr uint32_t FNV_BASIS = 0x811C9DC5;
// The multiplier of this variant (FNV-1a itself uses 16777619).
constexpr uint32_t FNV_MULT = 0xAD3E7;

// Two-lane FNV-1a variant over 16-byte blocks; any length, no alignment.
uint32_t FNV1A_Velmora(const void* data, uint32_t length);

// The steps of FNV1A_Velmora, for callers that keep the lanes of a common
// prefix: a text of whole blocks hashes as fnv_join of its blocks folded
// into fnv_start.
struct fnv_lanes {
    uint32_t a, b;
};
constexpr fnv_lanes fnv_start{FNV_BASIS, FNV_BASIS};

inline uint32_t load32(const unsigned char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);  // unaligned little-endian read
    return w;
}

// A block given as its four little-endian words, for callers that have them
// in hand: reading back bytes just stored in pieces stalls.
inline fnv_lanes fnv_block_words(fnv_lanes s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    return {(s.a ^ (std::rotl(w0, 5) ^ w1)) * FNV_MULT, (s.b ^ (std::rotl(w2, 5) ^ w3)) * FNV_MULT};
}

inline fnv_lanes fnv_block(fnv_lanes s, const unsigned char* p)
{
    return fnv_block_words(s, load32(p), load32(p + 4), load32(p + 8), load32(p + 12));
}

inline uint32_t fnv_join(fnv_lanes s)
{
    const uint32_t h = (std::rotl(s.b, 5) ^ s.a) * FNV_MULT;
    return h ^ (h >> 16);
}

// CRC-32 polynomial 0x04C11DB7, reflected, with x^32 implied.
constexpr uint32_t CRC32_POLY = 0xEDB88320;

static_assert(std::endian::native == std::endian::little, "word reads assume a little-endian host");

// T0 is the byte-at-a-time table; T1..T3 advance a byte through 1..3 more
// zero bytes, so that four bytes are folded with four look-ups. Built when
// the program is compiled.
inline constexpr std::array<std::array<uint32_t, 256>, 4> crc32_tables = [] {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC32_POLY : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int j = 1; j < 4; ++j) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
    return t;
}();

static_assert(crc32_tables[0][1] == 0x77073096 && crc32_tables[0][255] == 0x2D02EF8D, "the usual byte table");

// Standard CRC-32 (zlib, PNG): initial value all ones, final complement.
uint32_t crc32_slice4(const void* data, uint32_t length);

// The word step of crc32_slice4 on the running (uncomplemented) value, for
// callers that keep the value of a common prefix.
constexpr uint32_t CRC32_START = 0xFFFFFFFF;

// The same step on a word in hand (four bytes read little-endian).
inline uint32_t crc32_step(uint32_t crc, uint32_t word)
{
    const auto& t = crc32_tables;
    crc ^= word;
    return t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
}

inline uint32_t crc32_word(uint32_t crc, const unsigned char* p) { return crc32_step(crc, load32(p)); }
