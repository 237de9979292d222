/*
 * Checks two 32-bit hashes, FNV1A_Velmora and crc32_slice4, against fixed values. The first is
 * then tried at shifted offsets among foreign bytes, and the second is compared with two slower
 * forms written out here, at lengths 0 to 300. The last test feeds long-lived running hashers a
 * stream of changing paths and compares each result with the whole-text hashes, so a fault in
 * those shows up there as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "first_tour.h"
#include "hash.h"
#include "tour_hashes.h"

namespace {

// 64 squares of two characters and the terminator: 64 * 2 + 1 = 129. The tests below pass the
// length 128 outright and rely on this.
static_assert(sizeof first_tour_a8 == 129);

struct vector_case {
    std::vector<unsigned char> input;
    uint32_t expected;
};

std::vector<unsigned char> bytes_of(const char* text) { return {text, text + std::strlen(text)}; }

std::vector<unsigned char> counting_bytes(int n)
{
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

TEST(FNV1AVelmora, ReproducesTheReferenceValues)
{
    // The two rows given as bytes hold values above 0x7F, which the ASCII texts and
    // counting_bytes(40), whose bytes end at 39, do not.
    const vector_case cases[] = {
        {{}, 0x219C1A0F},
        {bytes_of("a"), 0xF2C79453},
        {bytes_of("abc"), 0xA335276A},
        {bytes_of("123456789"), 0x1B1E7C38},
        {bytes_of("0123456789abcdef"), 0x83CBFDFC},
        {counting_bytes(40), 0x9DA46AAC},
        {{0xFF}, 0x3B72E2F8},              // sign-widened, not 0xA1F5F57F
        {{0x7F, 0xFF, 0x80}, 0xF8E48802},  // 2-byte step and sign-widened last byte, not 0xD11A36FC
        {bytes_of(first_tour_a8), 0x9B7873B8},
    };
    for (const auto& c : cases) {
        const uint32_t got = FNV1A_Velmora(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(got, c.expected) << "length " << c.input.size() << ": got " << hex(got) << ", expected "
                                   << hex(c.expected);
    }
}

TEST(FNV1AVelmora, ReadsOnlyItsLengthAndNeedsNoAlignment)
{
    // The same bytes at every offset, with different bytes around them.
    const auto text = bytes_of(first_tour_a8);
    for (int offset = 0; offset < 8; ++offset) {
        // The fill byte changes with the offset, so that a read outside the text shows in the
        // result. At offset 7 the text ends at byte 135 of 144, which leaves 9 foreign bytes
        // behind it.
        std::vector<unsigned char> buf(text.size() + 16, static_cast<unsigned char>(0xA5 + offset));
        std::memcpy(buf.data() + offset, text.data(), text.size());
        EXPECT_EQ(FNV1A_Velmora(buf.data() + offset, 128), 0x9B7873B8u) << "offset " << offset;
    }
}

// Bit-at-a-time CRC-32, independent of the tables.
uint32_t crc32_bitwise(const unsigned char* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - 1 is all ones and 0u - 0 is zero, so the constant is mixed in only when the bit
        // shifted out was 1.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Byte-at-a-time CRC-32 through T0.
uint32_t crc32_bytewise(const unsigned char* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ crc32_tables[0][(crc ^ p[i]) & 0xFF];
    return ~crc;
}

TEST(CRC32, ReproducesTheReferenceValues)
{
    const vector_case cases[] = {
        {{}, 0x00000000},
        {bytes_of("a"), 0xE8B7BE43},
        {bytes_of("abc"), 0x352441C2},
        {bytes_of("123456789"), 0xCBF43926},
        {bytes_of(first_tour_a8), 0x80075B87},
    };
    for (const auto& c : cases) {
        const uint32_t got = crc32_slice4(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(got, c.expected) << "length " << c.input.size() << ": got " << hex(got) << ", expected "
                                   << hex(c.expected);
    }
}

TEST(CRC32, ByteTableHoldsTheUsualEntries)
{
    EXPECT_EQ(crc32_tables[0][0], 0u);
    EXPECT_EQ(crc32_tables[0][1], 0x77073096u);
    // 0x80 takes seven plain shifts to become 1; the eighth shifts that 1 out and leaves the
    // constant alone.
    EXPECT_EQ(crc32_tables[0][128], 0xEDB88320u);
    EXPECT_EQ(crc32_tables[0][255], 0x2D02EF8Du);
}

TEST(CRC32, AgreesWithByteAndBitwiseFormsAtEveryLengthAndOffset)
{
    std::mt19937 rng(20261222);
    std::vector<unsigned char> buf(300 + 4);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    for (int offset = 0; offset < 4; ++offset)
        for (uint32_t n = 0; n <= 300; ++n) {
            const unsigned char* p = buf.data() + offset;
            const uint32_t got = crc32_slice4(p, n);
            ASSERT_EQ(got, crc32_bytewise(p, n)) << "length " << n << " offset " << offset;
            // The bytewise form reads crc32_tables too, so a wrong entry could pass there; the
            // bitwise form would show it.
            ASSERT_EQ(got, crc32_bitwise(p, n)) << "length " << n << " offset " << offset;
        }
}

// The running hashes of a stream of paths, each path the one before with
// its squares from some place on shuffled, against both hashes of the whole
// text. Handed the exact first change, or any place before it (as a stream
// may hand over), or always 0, the values are the same.
template <typename Square>
void expect_stream_hashes_whole_ones(int lower_by)
{
    std::mt19937 rng(20261224);
    int path[SQUARES];
    for (int i = 0; i < SQUARES; ++i) path[i] = i + 1;
    velmora_of_tours fnv;
    crc32_of_tours crc;
    velmora_of_tours fnv_text;
    char text[2 * SQUARES] = {};
    // No square is 0, so the first path differs at place 0 and the hashers are told to start
    // there.
    int before[SQUARES] = {};
    for (int n = 0; n < 20000; ++n) {
        // Mostly short tails, as consecutive tours have; every place now and then.
        const int from = n % 8 == 0 ? static_cast<int>(rng() % SQUARES) : SQUARES - 3 - static_cast<int>(rng() % 22);
        // In seven rounds of eight, from is 40 to 61, which shuffles the last 24 to 3 squares.
        std::shuffle(path + from, path + SQUARES, rng);
        // The shuffle can leave squares where they were, so the first change is found by
        // comparison and may lie after from. If nothing moved, first is 64.
        int first = 0;
        while (first < SQUARES && path[first] == before[first]) ++first;
        std::copy(path, path + SQUARES, before);
        const int f = lower_by < 0 ? 0 : std::max(0, first - lower_by);
        Square squares[SQUARES];
        std::copy(path, path + SQUARES, squares);
        std::string whole;
        for (int s : path) whole += {file_letter(s), rank_digit(s)};
        ASSERT_EQ(fnv.next(squares, f), FNV1A_Velmora(whole.data(), 128)) << n;
        ASSERT_EQ(crc.next(squares, f), crc32_slice4(whole.data(), 128)) << n;
        ASSERT_EQ(fnv_text.next(squares, f, text), FNV1A_Velmora(whole.data(), 128)) << n;
        // text holds 128 characters and no terminator, so its length is given.
        ASSERT_EQ(std::string(text, sizeof text), whole) << n;
    }
}

TEST(TourHashes, FollowAStreamOfPathsAsTheWholeTextsHash)
{
    for (int lower_by : {0, 5, -1}) {
        SCOPED_TRACE(lower_by);
        expect_stream_hashes_whole_ones<int>(lower_by);
        expect_stream_hashes_whole_ones<uint8_t>(lower_by);
    }
}

}  // namespace
