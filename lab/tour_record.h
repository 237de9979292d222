// The record of one tour in a block of the tour stream: one byte f (0..63),
// then the squares f..63 of the tour (square numbers 1..64, one byte each).
// Squares 0..f-1 are those of the tour before. Every writer and reader of the
// stream's records goes through these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__) || defined(__AVX512BW__)
#include <immintrin.h>
#endif

#include "squares.h"

namespace tour_record {

constexpr size_t MOST = 1 + SQUARES;  // the bytes of a whole record

// Writes the 64 squares of path as bytes into now (64-byte aligned) and
// returns the first place where they differ from last (aligned too), 63 when
// they do not. Done in vector registers: a byte loop followed by a wide read
// of what it stored would stall on every tour.
inline int changed_from(const int* path, uint8_t* now, const uint8_t* last)
{
#if defined(__AVX512BW__)
    __m512i v = _mm512_zextsi128_si512(_mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path)));
    v = _mm512_inserti32x4(v, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 16)), 1);
    v = _mm512_inserti32x4(v, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 32)), 2);
    v = _mm512_inserti32x4(v, _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(path + 48)), 3);
    _mm512_store_si512(now, v);
    // The top bit only keeps the result within 0..63.
    return std::countr_zero(_mm512_cmpneq_epi8_mask(v, _mm512_load_si512(last)) | uint64_t{1} << 63);
#elif defined(__AVX2__)
    auto half = [&](int at) {
        const auto* p = reinterpret_cast<const __m256i*>(path + at);
        const __m256i w = _mm256_packus_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
        const __m256i x = _mm256_packus_epi32(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3));
        // The packs work within each 128-bit half of the register; this puts the 4-byte groups back in order.
        return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, x), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    };
    const __m256i low = half(0), high = half(32);
    _mm256_store_si256(reinterpret_cast<__m256i*>(now), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(now + 32), high);
    const auto same0 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)))));
    const auto same1 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, _mm256_load_si256(reinterpret_cast<const __m256i*>(last + 32)))));
    return std::countr_zero(~(static_cast<uint64_t>(same1) << 32 | same0) | uint64_t{1} << 63);
#else
    int f = SQUARES - 1;
    for (int i = SQUARES - 1; i >= 0; --i) {
        now[i] = static_cast<uint8_t>(path[i]);
        if (now[i] != last[i]) f = i;
    }
    return f;
#endif
}

// Writes the record of the tour now (64 bytes) from square f on at out and
// returns its size. Copies a fixed 64 bytes: out has room for MOST bytes past
// it, which the next record overwrites.
inline size_t put(uint8_t* out, int f, const uint8_t* now)
{
    out[0] = static_cast<uint8_t>(f);
    std::memcpy(out + 1, now + f, SQUARES);
    return MOST - static_cast<size_t>(f);
}

// Reads the record at p, of a block that ends at end, into path (the tour
// before, with 64 bytes of room past it) and returns the record's end; f is
// set to the record's first square. Where the block allows, copies a fixed
// 64 bytes: a copy of a fixed size is a few moves, one of the record's own
// length a call.
inline const uint8_t* get(const uint8_t* p, const uint8_t* end, uint8_t* path, int& f)
{
    f = *p++;
    const size_t bytes = MOST - 1 - static_cast<size_t>(f);
    if (end - p >= SQUARES) std::memcpy(path + f, p, SQUARES);
    else std::memcpy(path + f, p, bytes);
    return p + bytes;
}

// The first place where a and b (64 bytes each) differ, 63 when they do not.
inline int first_difference(const uint8_t* a, const uint8_t* b)
{
    int f = 0;
    while (f < SQUARES - 1 && a[f] == b[f]) ++f;
    return f;
}

}  // namespace tour_record
