#include "hash.h"

#include <bit>
#include <cstring>

namespace {

uint32_t read16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

}  // namespace

uint32_t FNV1A_Velmora(const void* data, uint32_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    fnv_lanes s = fnv_start;

    // Blocks: the two lanes stay independent until the join.
    for (uint32_t n = length / 16; n != 0; --n, p += 16) s = fnv_block(s, p);

    // Tail of 0..15 bytes.
    auto& [a, b] = s;
    const uint32_t r = length % 16;
    if (r & 8) {
        a = (a ^ load32(p)) * FNV_MULT;
        b = (b ^ load32(p + 4)) * FNV_MULT;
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
    return fnv_join(s);
}
