// The documented long runs, byte for byte. Each takes about 1 GiB.
#include <gtest/gtest.h>

#include "program.h"

namespace {

TEST(ProgramSlow, FirstMillionToursFromA8)
{
    const auto r = run_program({"a8", "1000000"});
    EXPECT_EQ(r.out, golden("a8_1000000.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST(ProgramSlow, FirstTwoMillionToursFromA8)
{
    const auto r = run_program({"a8", "2000000"});
    EXPECT_EQ(r.out, golden("a8_2000000.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// The search starts on the square given: the first million tours from H1 spread
// otherwise than A8's.
TEST(ProgramSlow, FirstMillionToursFromH1)
{
    const auto r = run_program({"h1", "1000000"});
    EXPECT_EQ(r.out, golden("h1_1000000.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
