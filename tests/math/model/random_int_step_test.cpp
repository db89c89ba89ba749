#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/random_int_step.hpp"

namespace {

TEST(RandomIntStep, GoldenStepsAndGeneratorState) {
    struct Case {
        std::uint32_t seed;
        double mean, sigma;
        int avoid;
        std::vector<int> steps;
        std::uint64_t state_after;
    };
    const Case cases[] = {
        {1, 0.0, 2.0, 0, {2, 1, 2, -2, 1, -1}, 60964135993096u},
        {42, 0.0, 10.0, 3, {0, 8, 17, -11, -7, -13}, 162590659573114u},
        // Mostly the avoided value: ten draws and a coin, or an early draw that rounds away.
        {8, 7.0, 0.1, 7, {6, 6, 6, 6, 8, 6}, 32968996314036u},
        // Every draw rounds to the avoided value: ten normal draws, then the coin.
        {5, 0.0, 1e-12, 0, {-1, -1, -1, -1, -1, -1}, 250511379225524u},
        {6, 0.0, 1e-12, 0, {1, 1, 1, 1, -1, 1}, 84172259351476u},
    };
    for (const Case& c : cases) {
        math::Rand48 g(c.seed);
        std::vector<int> steps;
        for (std::size_t i = 0; i < c.steps.size(); ++i) steps.push_back(math::random_int_step(g, c.mean, c.sigma, c.avoid));
        EXPECT_EQ(steps, c.steps) << "seed " << c.seed;
        EXPECT_EQ(g.state(), c.state_after) << "seed " << c.seed;
    }
    math::Rand48 g(5), h(5);
    math::random_int_step(g, 0.0, 1e-12, 0);
    for (int i = 0; i < 21; ++i) h.next();
    EXPECT_EQ(g.state(), h.state());
}

TEST(RandomIntStep, ExtremesStayInTheIntRange) {
    math::Rand48 g(3);
    EXPECT_EQ(math::random_int_step(g, 1e300, 1.0, 0), INT32_MAX);
    EXPECT_EQ(math::random_int_step(g, -1e300, 1.0, 0), INT32_MIN);
    // A draw that saturates to the avoided value is not the step.
    EXPECT_NE(math::random_int_step(g, 1e300, 1.0, INT32_MAX), INT32_MAX);
    EXPECT_NE(math::random_int_step(g, -1e300, 1.0, INT32_MIN), INT32_MIN);
    // The fallback wraps at the ends, so it still differs from the avoided value.
    for (std::uint32_t seed : {5u, 6u}) {
        math::Rand48 h(seed);
        EXPECT_NE(math::random_int_step(h, 2147483647.0, 1e-12, INT32_MAX), INT32_MAX);
    }
}

}  // namespace
