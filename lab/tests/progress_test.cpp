#include "progress.h"

#include <gtest/gtest.h>

using std::chrono::milliseconds;

// The time left is said only once the rate is known, and then at it.
TEST(Progress, TheTextSaysTheTimeLeftOnlyAtAKnownRate)
{
    EXPECT_EQ(progress_text(0, 52000000, std::nullopt), "0 of 52,000,000 tours");
    EXPECT_EQ(progress_text(1000000, 52000000, 1e6), "1,000,000 of 52,000,000 tours, 1.00 M tours/s, 0:00:51 left");
    EXPECT_EQ(progress_text(0, 90000000000, 2.5e6), "0 of 90,000,000,000 tours, 2.50 M tours/s, 10:00:00 left");
    // Past the total, nothing is left.
    EXPECT_EQ(progress_text(7, 5, 1e6), "7 of 5 tours, 1.00 M tours/s, 0:00:00 left");
}

// The rate runs from the first tour counted, not from the start: the
// seconds before it, while the counts take their memory, would make a
// short run seem to last for hours.
TEST(Progress, TheRateIsTakenFromTheFirstTourCountedOverASecond)
{
    progress_rate r;
    const auto start = progress_rate::clock::now();
    r.saw(0, start);
    r.saw(0, start + milliseconds(5000));
    EXPECT_FALSE(r.rate());
    r.saw(1000, start + milliseconds(5250));
    r.saw(400000, start + milliseconds(6000));
    EXPECT_FALSE(r.rate()) << "under a second of counting";
    r.saw(2001000, start + milliseconds(7250));
    ASSERT_TRUE(r.rate());
    EXPECT_DOUBLE_EQ(*r.rate(), 1e6);
}
