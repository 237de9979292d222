#include "stats.h"

#include <gtest/gtest.h>

TEST(judge, gives_every_figure)
{
    look l;
    l.tours = 1000;
    l.bits = 10;
    EXPECT_EQ(judge(l).size(), 8u);
}
