/*
 * Checks that a look survives being turned into bytes and read back. One test writes a fully set
 * look and a default one into a single vector, reads both in order through the pointer get_look
 * returns, and compares them field by field. The other hands get_look a shortened range and
 * expects std::runtime_error.
 */
#include "look_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A look with every field set, each to a value of its own.
look full_look()
{
    look l;
    l.tours = 123456789;
    l.bits = 19;
    l.max_low = 7, l.at_max_low = 3, l.free_low = 1000;
    l.max_high = 8, l.at_max_high = 2, l.free_high = 999;
    l.collisions = 41, l.neighbour_collisions = 42;
    // The two histograms differ in length as well as content, so mixing up their sizes would show.
    l.histogram_low = {5, 6, 7};
    l.histogram_high = {9, 8};
    l.width = 128;
    l.collisions_high32 = 43, l.neighbours_high32 = 44, l.collisions_full = 45, l.neighbours_full = 46;
    l.full_known = true;
    for (int f = 0; f < FAMILIES; ++f) {
        // Values depend on the family, so swapped families would show: f = 2 gives {2, 102} here
        // and {202} below.
        l.spectrum[f] = {static_cast<uint64_t>(f), 100u + f};
        l.wide_spectrum[f] = {200u + f};
    }
    l.prefixes[0] = {1, 2, 3};
    l.prefixes[1] = {4};
    l.window_samples = 77;
    l.window8_offset = 13, l.window8_xors_offset = 21;
    // Both values are exact in binary, so expect_same can compare them with plain equality.
    l.window8_x2 = 301.25, l.window8_xors_x2 = 299.5;
    return l;
}

// A field added to look needs a line here and a value in full_look, or its loss would go
// unnoticed.
void expect_same(const look& a, const look& b)
{
    EXPECT_EQ(a.tours, b.tours);
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.max_low, b.max_low);
    EXPECT_EQ(a.at_max_low, b.at_max_low);
    EXPECT_EQ(a.free_low, b.free_low);
    EXPECT_EQ(a.max_high, b.max_high);
    EXPECT_EQ(a.at_max_high, b.at_max_high);
    EXPECT_EQ(a.free_high, b.free_high);
    EXPECT_EQ(a.collisions, b.collisions);
    EXPECT_EQ(a.neighbour_collisions, b.neighbour_collisions);
    EXPECT_EQ(a.histogram_low, b.histogram_low);
    EXPECT_EQ(a.histogram_high, b.histogram_high);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.collisions_high32, b.collisions_high32);
    EXPECT_EQ(a.neighbours_high32, b.neighbours_high32);
    EXPECT_EQ(a.collisions_full, b.collisions_full);
    EXPECT_EQ(a.neighbours_full, b.neighbours_full);
    EXPECT_EQ(a.full_known, b.full_known);
    EXPECT_EQ(a.spectrum, b.spectrum);
    EXPECT_EQ(a.wide_spectrum, b.wide_spectrum);
    EXPECT_EQ(a.prefixes[0], b.prefixes[0]);
    EXPECT_EQ(a.prefixes[1], b.prefixes[1]);
    EXPECT_EQ(a.window_samples, b.window_samples);
    EXPECT_EQ(a.window8_offset, b.window8_offset);
    EXPECT_EQ(a.window8_xors_offset, b.window8_xors_offset);
    EXPECT_EQ(a.window8_x2, b.window8_x2);
    EXPECT_EQ(a.window8_xors_x2, b.window8_xors_x2);
}

}  // namespace

// A look taken in one process is merged in another: every field comes back,
// one look after another in the same bytes.
TEST(LookBytes, EveryFieldComesBackAndLooksFollowEachOther)
{
    const look a = full_look();
    look empty;
    std::vector<uint8_t> bytes;
    put_look(a, bytes);
    put_look(empty, bytes);
    look b, c;
    const uint8_t* p = get_look(bytes.data(), bytes.data() + bytes.size(), b);
    p = get_look(p, bytes.data() + bytes.size(), c);
    // Ending exactly at the end means the two reads consumed precisely what the two writes
    // appended.
    EXPECT_EQ(p, bytes.data() + bytes.size());
    expect_same(a, b);
    expect_same(empty, c);
}

TEST(LookBytes, BytesCutShortAreRefused)
{
    std::vector<uint8_t> bytes;
    put_look(full_look(), bytes);
    // The vector keeps its full length, so only the end pointer tells get_look where to stop; the
    // last cut lacks a single byte.
    for (const size_t cut : {size_t{0}, size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
        look l;
        EXPECT_THROW(get_look(bytes.data(), bytes.data() + cut, l), std::runtime_error) << cut;
    }
}
