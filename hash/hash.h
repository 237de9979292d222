// The two 32-bit hashes that the census compares.
#pragma once

#include <cstdint>

// FNV-1a's offset basis, the start value of both lanes.
constexpr uint32_t FNV_BASIS = 0x811C9DC5;
// The multiplier of this variant (FNV-1a itself uses 16777619).
constexpr uint32_t FNV_MULT = 0xAD3E7;

// Two-lane FNV-1a variant over 16-byte blocks; any length, no alignment.
uint32_t FNV1A_Velmora(const void* data, uint32_t length);

// CRC-32 polynomial 0x04C11DB7, reflected, with x^32 implied.
constexpr uint32_t CRC32_POLY = 0xEDB88320;

// T0 is the byte-at-a-time table; T1..T3 advance a byte through 1..3 more
// zero bytes, so that four bytes are folded with four look-ups.
extern uint32_t crc32_tables[4][256];

// Fills crc32_tables; must run before the first crc32_slice4.
void crc32_build_tables();

// Standard CRC-32 (zlib, PNG): initial value all ones, final complement.
uint32_t crc32_slice4(const void* data, uint32_t length);
