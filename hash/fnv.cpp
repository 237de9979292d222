#include "hash.h"

#include <bit>
#include <cstring>

namespace {

uint32_t read32(const unsigned char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);  // the build targets little-endian hosts only
    return w;
}

uint32_t read16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "word reads assume a little-endian host");

uint32_t FNV1A_Velmora(const void* data, uint32_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t a = FNV_BASIS;
    uint32_t b = FNV_BASIS;

    // Blocks: the two lanes stay independent until the join.
    for (uint32_t n = length / 16; n != 0; --n, p += 16) {
        a = (a ^ (std::rotl(read32(p), 5) ^ read32(p + 4))) * FNV_MULT;
        b = (b ^ (std::rotl(read32(p + 8), 5) ^ read32(p + 12))) * FNV_MULT;
    }

    // Tail of 0..15 bytes.
    const uint32_t r = length % 16;
    if (r & 8) {
        a = (a ^ read32(p)) * FNV_MULT;
        b = (b ^ read32(p + 4)) * FNV_MULT;
        p += 8;
    }
    if (r & 4) {
        a = (a ^ read16(p)) * FNV_MULT;
        b = (b ^ read16(p + 2)) * FNV_MULT;
        p += 4;
    }
    if (r & 2) {
        a = (a ^ read16(p)) * FNV_MULT;
        p += 2;
    }
    if (r & 1) {
        // The last byte enters widened with its sign.
        a = (a ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)))) * FNV_MULT;
    }

    const uint32_t h = (std::rotl(b, 5) ^ a) * FNV_MULT;
    return h ^ (h >> 16);
}
