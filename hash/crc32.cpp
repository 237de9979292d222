/*
 * Folds whole words first, then the 0 to 3 bytes left.
 */
#include "hash.h"

uint32_t crc32_slice4(const void* data, uint32_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = crc32_tables;
    uint32_t crc = CRC32_START;

    for (uint32_t n = length / 4; n != 0; --n, p += 4) crc = crc32_word(crc, p);
    if (length & 2) {
        const uint32_t x = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8);
        // The first byte has one more after it, hence t[1]; the second has none, hence t[0].
        crc = t[1][x & 0xFF] ^ t[0][(x >> 8) & 0xFF] ^ (crc >> 16);
        p += 2;
    }
    if (length & 1) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return ~crc;
}
