/*
 * Checks the random-draw helpers against fixed outputs. It covers normal_draw values and the
 * generator state after them, coin bits, and seed_from_clock with an installed source and with the
 * system source. A second generator advanced by plain next() calls acts as a counter, which shows
 * how many raw outputs each helper consumes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "math/model/clock_seed.hpp"
#include "math/model/normal_draw.hpp"
#include "math/model/rand48.hpp"

namespace {

// EXPECT_EQ compares the doubles exactly, so any change to the draw formula or to the order of its
// arithmetic breaks these values.
TEST(RandomDraws, NormalDrawsAreGoldenAndTakeTwoOutputsEach) {
    struct Case {
        std::uint32_t seed;
        double mean, sigma;
        std::vector<double> draws;
        std::uint64_t state_after;
    };
    const Case cases[] = {
        {1, 0.0, 1.0, {1.0634950502850746, 0.45975365164907694, -0.05450805648982117, 1.1653861728042223},
         278782409583894u},
        {42, 3.0, 10.0, {2.684920705565774, 11.02643125119907, 20.1990298756673}, 241066628345852u},
    };
    for (const Case& c : cases) {
        math::Rand48 g(c.seed), steps(c.seed);
        for (double expected : c.draws) {
            EXPECT_EQ(math::normal_draw(g, c.mean, c.sigma), expected) << "seed " << c.seed;
            // Two next() calls per expected draw, so matching states at the end prove that each
            // normal draw consumes exactly two generator outputs.
            steps.next();
            steps.next();
        }
        EXPECT_EQ(g.state(), c.state_after);
        EXPECT_EQ(g.state(), steps.state());
    }
}

TEST(RandomDraws, CoinIsTheLowBitOfOneOutput) {
    const std::pair<std::uint32_t, std::string> cases[] = {{1, "0111110110000000"}, {7, "1000001001111111"}};
    const std::uint64_t states_after[] = {43223327006750u, 116581595308062u};
    for (int k = 0; k < 2; ++k) {
        math::Rand48 g(cases[k].first);
        std::string bits;
        // Sixteen flips from one seed are compared as a bit string, and the fixed state afterwards
        // pins how many outputs the flips consumed.
        for (int i = 0; i < 16; ++i) bits += g.coin() ? '1' : '0';
        EXPECT_EQ(bits, cases[k].second);
        EXPECT_EQ(g.state(), states_after[k]);
    }
}

// Ignores the generator and returns one fixed value, so the state it seeds can be predicted
// exactly.
std::uint32_t fixed_seed(const math::Rand48&) { return 0xDEADBEEFu; }

TEST(RandomDraws, SeedFromClockUsesTheInstalledSource) {
    // set_clock_seed_source returns the source it replaces, and the test reinstalls that source at
    // the end so later tests see it.
    const math::Clock_seed_source previous = math::set_clock_seed_source(&fixed_seed);
    math::Rand48 g(5);
    g.next();
    math::seed_from_clock(g);
    // The 32-bit seed lands above a fixed low 16-bit part, whatever the state was after the next()
    // call.
    EXPECT_EQ(g.state(), (std::uint64_t{0xDEADBEEFu} << 16) | 0x330Eu);
    EXPECT_EQ(math::set_clock_seed_source(previous), &fixed_seed);

    // The system source: the time of day in milliseconds XOR the generator's address.
    math::set_clock_seed_source(nullptr);
    // With nullptr installed the system source is used, and only the low 16 bits of the result are
    // predictable.
    math::seed_from_clock(g);
    EXPECT_EQ(g.state() & 0xFFFFu, 0x330Eu);
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&g));
    // XOR with the address truncated to 32 bits undoes the mix and recovers the time of day, which
    // must lie below 86,400,000, the milliseconds in a day.
    const std::uint32_t time_of_day = static_cast<std::uint32_t>(g.state() >> 16) ^ address;
    EXPECT_LT(time_of_day, 86400000u);
    math::set_clock_seed_source(previous);
}

}  // namespace
