#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/scoring_context.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// Target y = f0(x0) on one series of 40 rows with x0 = row and y = 5 row mod 7, scored on
// rows 0 to 31, whose median y is 3.
struct Search_fixture {
    Settings settings = make_settings(1, {{40, [](int r, int j) { return j == 0 ? r : (r * 5) % 7; }, {}}});
    Predictor predictor;
    Search_fixture() {
        for (int i = 0; i < 8; ++i) predictor.entries.push_back({0, {{4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3}}});
    }
    Scoring_context context() const { return Scoring_context{&settings, &predictor, 0}; }
};

// Values of the used constants, in instruction order.
std::vector<double> constants_of(const Solution& s) {
    std::vector<double> out;
    for (const Solution_equation& e : s.equations)
        for (std::size_t k = 0; k < e.code.ops.size(); ++k)
            if (e.used[k] && e.code.ops[k].op.id == op::CONSTANT) out.push_back(e.code.ops[k].op.value);
    return out;
}

TEST(ConstantSearch, OneOrAllConstantsGolden) {
    // Seeds 2 and 3 move one constant (a shift, a scale), seed 1 all of them. The result is
    // always the score of the solution as left.
    struct Case {
        Expression model;
        std::uint32_t seed;
        double after;  // the constant as left
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        // The constant does not count (times integer 0): a tie, kept for one constant...
        {add(x(0), mul(c(1.5), n(0))), 2, 1.560301366634667, 225604117226226u},
        // ...and undone when all constants moved.
        {add(x(0), mul(c(1.5), n(0))), 1, 1.5, 127928250295160u},
        // Scaled from 4 towards the median 3: better, kept.
        {c(4.0), 3, 3.6021658163517714, 75161597731570u},
        // Shifted from 4 away from it: undone.
        {c(4.0), 2, 4.0, 225604117226226u},
        // From +inf (a division by 0) every finite trial survives.
        {div(x(0), c(0.0)), 1, -0.0009101511072367435, 127928250295160u},
    };
    const Search_fixture f;
    for (const Case& c : cases) {
        Solution s = solution_of({c.model});
        math::Rand48 g(c.seed);
        const double result = s.score_with_constant_search(g, f.context());
        EXPECT_EQ(constants_of(s), std::vector<double>{c.after}) << "seed " << c.seed;
        EXPECT_EQ(result, s.error_on_rows(f.context())) << "seed " << c.seed;
        EXPECT_TRUE(std::isfinite(result));
        EXPECT_EQ(g.state(), c.state_after) << "seed " << c.seed;
    }
}

TEST(ConstantSearch, WithoutUsedConstantsOnlyTheBaseScore) {
    const Search_fixture f;
    Solution s = solution_of({x(0)});
    // A constant the output does not reach does not count.
    s.equations[0].code.ops.insert(s.equations[0].code.ops.begin(), math::RegisterOp(math::Op::constant(2.0)));
    s.equations[0].update_used();
    const Solution before = s;
    math::Rand48 g(9);
    EXPECT_EQ(s.score_with_constant_search(g, f.context()), before.error_on_rows(f.context()));
    EXPECT_EQ(g.state(), math::Rand48(9).state());
    EXPECT_EQ(s.equations[0].code.ops[0].op.value, 2.0);
}

TEST(ConstantSearch, OnlyTheFirstHundredConstantsMove) {
    // y = 10 everywhere and f0 = the sum of 150 zeros: moving all constants is kept when the
    // first hundred shifts add up above 0 (seed 1), undone otherwise (seed 4).
    Search_fixture f;
    f.settings = make_settings(1, {{40, [](int r, int j) { return j == 0 ? r : 10.0; }, {}}});
    Expression sum = c(0.0);
    for (int i = 1; i < 150; ++i) sum = add(std::move(sum), c(0.0));
    for (std::uint32_t seed : {1u, 4u}) {
        Solution s = solution_of({sum});
        ASSERT_EQ(constants_of(s).size(), 150u);
        math::Rand48 g(seed), h(seed);
        const double result = s.score_with_constant_search(g, f.context());
        const std::vector<double> values = constants_of(s);
        int moved = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i >= 100) {
                EXPECT_EQ(values[i], 0.0);
            }
            moved += values[i] != 0.0;
        }
        EXPECT_EQ(moved, seed == 1 ? 100 : 0);
        EXPECT_EQ(seed == 1, result < 10.0);
        for (int i = 0; i < 101; ++i) h.next();
        EXPECT_EQ(g.state(), h.state());
    }
}

}  // namespace
