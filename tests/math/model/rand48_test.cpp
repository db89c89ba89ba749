#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

TEST(Rand48, ChanceAnswersAsTheRealComparison) {
    // Rates at and beside every kind of edge: the multiples of 2^-31 an output can equal, their
    // neighbours, the ends of [0, 1], beyond them, NaN and the infinities.
    std::vector<double> rates = {0.0, -0.0, 1.0, 1.5, -1.0, 1e300, -1e300, 4.9e-324, -4.9e-324, 0.015, 0.1, 0.25,
                                 0.0625 * 0.015, std::nan(""), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (const double k : {1.0, 2.0, 3.0, 89400484.0, 1073741824.0, 2147483647.0, 2147483648.0}) {
        const double at = k / 2147483648.0;
        rates.insert(rates.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0)});
    }
    math::Rand48 seeds(11);
    for (const double rate : rates) {
        const math::Rand48::Chance c = math::Rand48::chance(rate);
        math::Rand48 g(seeds.next()), h = g;
        for (int k = 0; k < 20000; ++k) {
            ASSERT_EQ(g.passes(c), h.uniform01() < rate) << rate << " draw " << k;
            ASSERT_EQ(g.state(), h.state());
        }
    }
    // An output equal to a rate's scaled value lies on the edge, and one just beside it on either
    // side: the first output of seed 1 is 89400484.
    for (const double k : {89400483.0, 89400484.0, 89400485.0}) {
        const double at = k / 2147483648.0;
        for (const double rate : {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0)}) {
            math::Rand48 g(1), h(1);
            EXPECT_EQ(g.passes(math::Rand48::chance(rate)), h.uniform01() < rate) << k << " " << rate;
        }
    }
}

TEST(Rand48, AnyPassesStopsAfterTheFirstThatPasses) {
    const math::Rand48::Chance c = math::Rand48::chance(0.2);
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        for (const int count : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
            math::Rand48 g(seed), h(seed);
            bool expected = false;
            for (int k = 0; k < count && !expected; ++k) expected = h.uniform01() < 0.2;
            EXPECT_EQ(g.any_passes(c, count), expected) << seed << " " << count;
            EXPECT_EQ(g, h) << seed << " " << count;
        }
    }
}
