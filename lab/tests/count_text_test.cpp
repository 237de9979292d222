/*
 * Pins down which texts read_count turns into a count and which it refuses, through one table of
 * accepted forms with their values and one list of refused forms.
 */
#include <gtest/gtest.h>

#include "count_text.h"

TEST(CountText, ReadsTheFormsAUserWrites)
{
    // The value must come out whole, not the digits as written: 1.50e1 is 15, though it has two
    // decimals and an exponent of one. The largest count taken is 2^63 - 1, with or without
    // commas.
    const struct {
        const char* text;
        uint64_t value;
    } good[] = {
        {"1", 1},
        {"1000000", 1000000},
        {"1,000,000", 1000000},
        {"12,345", 12345},
        {"1e9", 1000000000},
        {"1E6", 1000000},
        {"2.5e6", 2500000},
        {"1.50e1", 15},
        {"9223372036854775807", 9223372036854775807ull},
        {"9,223,372,036,854,775,807", 9223372036854775807ull},
    };
    // The ASSERT ends the test at the first form refused, since reading *v without a value would
    // be undefined.
    for (const auto& c : good) {
        const auto v = read_count(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

TEST(CountText, RefusesWhatIsNotAPositiveWholeCount)
{
    // 1.25e1 would be 12.5, so it is refused where 1.50e1 is not. 1e19 would fit in a uint64_t but
    // lies above 2^63 - 1.
    for (const char* text : {"",
                             "0",
                             "0e5",
                             "abc",
                             "-5",
                             "+5",
                             " 5",
                             "5 ",
                             "1,00",
                             "1,0000",
                             ",100",
                             "1,000,",
                             "1000,000",
                             "1,0,0,000",
                             "1.5",
                             "1.25e1",
                             "1e",
                             "e5",
                             "1e100",
                             "1.e5",
                             "9223372036854775808",
                             "99999999999999999999",
                             "1e19",
                             "0x10",
                             "12a"})
        EXPECT_FALSE(read_count(text).has_value()) << "'" << text << "'";
}
