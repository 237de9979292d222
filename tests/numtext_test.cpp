/*
 * Checks the number formatting against fixed texts. group_padded has to fill a 26-character field
 * with comma-grouped digits, group_trimmed has to return a pointer to the first significant digit
 * in such a field, and u64_to_text has to write plain digits in a chosen base. The first two share
 * padded_case, whose text is the whole field for one and the trimmed number for the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "numtext.h"

namespace {

struct padded_case {
    uint64_t value;
    const char* field;
};

const padded_case padded_cases[] = {
    {0, "00,000,000,000,000,000,000"},
    {1, "00,000,000,000,000,000,001"},
    {999, "00,000,000,000,000,000,999"},
    {1000, "00,000,000,000,000,001,000"},
    {999999, "00,000,000,000,000,999,999"},
    {1000000, "00,000,000,000,001,000,000"},
    {100000000, "00,000,000,000,100,000,000"},
    {134217728, "00,000,000,000,134,217,728"},
    {9999999999, "00,000,000,009,999,999,999"},
    {10000000000, "00,000,000,010,000,000,000"},
    {12345678901234, "00,000,012,345,678,901,234"},
    {9223372036854775807, "09,223,372,036,854,775,807"},
    {10000000000000000000u, "10,000,000,000,000,000,000"},
    {UINT64_MAX, "18,446,744,073,709,551,615"},
};

TEST(GroupPadded, FillsTheWholeFieldWithGroupedZeros)
{
    for (const auto& c : padded_cases) {
        char buf[FIELD_BUFFER];
        // The mark sits where the terminator belongs, so the text comparison below fails unless
        // group_padded writes that terminator itself.
        buf[FIELD_WIDTH] = 'x';
        EXPECT_EQ(group_padded(c.value, buf, 10), buf);
        EXPECT_STREQ(buf, c.field) << c.value;
    }
}

// start is an offset from the left of the field, so a tail drops leading digits without a new
// conversion: 10,000,000,000 from LAST_10_DIGITS reads 0,000,000,000.
struct tail_case {
    uint64_t value;
    int start;
    const char* tail;
};

TEST(GroupPadded, TailsShowTheRightHandEndAndCutLeadingDigits)
{
    const tail_case cases[] = {
        {0, LAST_10_DIGITS, "0,000,000,000"},
        {1000000, LAST_10_DIGITS, "0,001,000,000"},
        {1000000, LAST_9_DIGITS, "001,000,000"},
        {1000000, LAST_6_DIGITS, "000,000"},  // the leading 1 is cut
        {999999, LAST_6_DIGITS, "999,999"},
        {7, LAST_9_DIGITS, "000,000,007"},
        {100000000, LAST_10_DIGITS, "0,100,000,000"},
        {134217728, LAST_10_DIGITS, "0,134,217,728"},
        {9999999999, LAST_10_DIGITS, "9,999,999,999"},
        {10000000000, LAST_10_DIGITS, "0,000,000,000"},
        {12345678901234, LAST_10_DIGITS, "5,678,901,234"},
        {UINT64_MAX, LAST_10_DIGITS, "3,709,551,615"},
    };
    for (const auto& c : cases) {
        char buf[FIELD_BUFFER];
        EXPECT_STREQ(group_padded(c.value, buf, 10) + c.start, c.tail) << c.value;
    }
}

TEST(GroupTrimmed, ShowsSignificantDigitsEndingAtTheFieldEnd)
{
    const padded_case cases[] = {
        {0, "0"},
        {27, "27"},
        {999, "999"},
        {1000, "1,000"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {10000000000, "10,000,000,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        char buf[FIELD_BUFFER];
        const char* text = group_trimmed(c.value, buf, 10);
        EXPECT_STREQ(text, c.field) << c.value;
        // The text is flush right: 27 takes two characters, so it has to start at buf + 24 and end
        // just before buf + 26.
        EXPECT_EQ(text + std::string(c.field).size(), buf + FIELD_WIDTH) << "last digit at position 25";
    }
}

TEST(U64ToText, WritesDigitsInAnyBase)
{
    struct text_case {
        uint64_t value;
        unsigned base;
        const char* text;
    };
    const text_case cases[] = {
        {0, 10, "0"},
        {0, 2, "0"},
        {9, 10, "9"},
        {10, 10, "10"},
        {18446744073709551615u, 10, "18446744073709551615"},
        {255, 16, "ff"},
        {255, 2, "11111111"},
        {35, 36, "z"},
        {36, 36, "10"},
        {UINT64_MAX, 16, "ffffffffffffffff"},
        {UINT64_MAX, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {UINT64_MAX, 36, "3w5e11264sgsf"},
    };
    for (const auto& c : cases) {
        // UINT64_MAX takes 64 digits in base 2, the longest text here, and one byte more for the
        // terminator.
        char out[65];
        u64_to_text(c.value, out, c.base);
        EXPECT_STREQ(out, c.text) << c.value << " in base " << c.base;
    }
}

TEST(U64ToText, AgreesWithTheLibraryAtEveryPowerOfTenBoundary)
{
    uint64_t p = 1;
    // The last step multiplies 10^19 by 10 and wraps, which unsigned arithmetic allows, and the
    // loop ends before p is used again.
    for (int e = 0; e <= 19; ++e, p *= 10) {
        // The digit count changes at these places: 99, 100 and 101 for e = 2. At e = 0 the values
        // are 0, 1 and 2.
        for (uint64_t v : {p - 1, p, p + 1}) {
            char out[21];
            u64_to_text(v, out, 10);
            EXPECT_EQ(std::string(out), std::to_string(v));
        }
    }
}

}  // namespace
