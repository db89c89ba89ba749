#include <gtest/gtest.h>

#include "math/model/rand48.hpp"

TEST(Rand48, GoldenSequenceFromSeedOne) {
    math::Rand48 g(1);
    EXPECT_EQ(g.next(), 89400484u);
    EXPECT_EQ(g.next(), 976015093u);
    EXPECT_EQ(g.next(), 1792756325u);
    math::Rand48 h(1);
    EXPECT_DOUBLE_EQ(h.uniform01(), 89400484.0 / 2147483648.0);
    EXPECT_EQ(h.uniform_index(83), 976015093u % 83);
    EXPECT_EQ(h.uniform_int30(), 1792756325u / 2);
}
