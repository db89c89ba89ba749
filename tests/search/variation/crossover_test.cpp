#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

using namespace evo;

namespace {

constexpr int ops = 32;

// Three equations of 32 instructions; equation 1 has no variables.
Settings three_equations() {
    Settings s;
    s.solution_ops = ops;
    for (int variables : {1, 0, 1}) {
        math::Context ci;
        for (int v = 0; v < variables; ++v) ci.add_variable("v" + std::to_string(v), v);
        s.context.equation_contexts.push_back(ci);
    }
    s.context.equation_count = 3;
    s.function_options.resize(3);
    return s;
}

// Instruction k of equation i holds the constant sign x (1000 i + k + 1), so that every
// instruction tells where it came from.
Solution marked(int equations, double sign) {
    Solution s;
    for (int i = 0; i < equations; ++i) {
        Solution_equation e;
        for (int k = 0; k < ops; ++k) e.code.ops.emplace_back(math::Op::constant(sign * (1000 * i + k + 1)));
        e.update_used();
        s.equations.push_back(e);
    }
    return s;
}

// Per equation, "-" for an instruction from the partner and "+" for one kept.
std::vector<std::string> origins(const Solution& s) {
    std::vector<std::string> out;
    for (const Solution_equation& e : s.equations) {
        std::string line;
        for (const math::RegisterOp& r : e.code.ops) line += r.op.value < 0 ? '-' : '+';
        out.push_back(line);
    }
    return out;
}

std::string copied(int first, int last) {  // the partner gives instructions first to last - 1
    std::string line(ops, '+');
    for (int k = first; k < last; ++k) line[static_cast<std::size_t>(k)] = '-';
    return line;
}

TEST(Crossover, EquationCutCopiesTheShorterSide) {
    struct Case {
        std::uint32_t seed;  // gives the cut
        int cut;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {13, 1, copied(0, 1)}, {11, 15, copied(0, 15)}, {4, 16, copied(16, 32)}, {27, 31, copied(31, 32)}};
    const Settings settings = three_equations();
    const Solution partner = marked(3, -1);
    for (const Case& c : cases) {
        Solution s = marked(3, 1);
        math::Rand48 g(c.seed), h(c.seed);
        s.equations[0].crossover(0, partner.equations[0], g, settings);
        EXPECT_EQ(origins(s)[0], c.expected) << "cut " << c.cut;
        std::vector<char> last_only(ops, 0);
        last_only.back() = 1;
        EXPECT_EQ(s.equations[0].used, last_only) << "cut " << c.cut;
        h.next();
        EXPECT_EQ(g.state(), h.state());
    }
}

TEST(Crossover, SolutionGolden) {
    const std::string keep(ops, '+'), whole(ops, '-');
    struct Case {
        std::uint32_t seed;
        std::vector<std::string> expected;
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        // Every equation crossed (cuts 27 and 7); equation 1 has no variables and stays.
        {1, {copied(27, 32), keep, copied(0, 7)}, 234980157041187u},
        // Equation 0 crossed (cut 14), the partner's equations before it: none.
        {2, {copied(0, 14), keep, keep}, 161359127849507u},
        // The partner's equations before equation 2, which is crossed at 22.
        {3, {whole, whole, copied(22, 32)}, 87738098657827u},
        // Equation 1 "crossed" without a draw, the partner's equation after it.
        {4, {keep, keep, whole}, 159952050414456u},
        {5, {copied(0, 8), whole, whole}, 221971016985123u},
        {6, {keep, keep, copied(0, 15)}, 148349987793443u},
        {11, {whole, keep, keep}, 140849258455928u},
    };
    const Settings settings = three_equations();
    const Scoring_context context{&settings, nullptr, 0};
    const Solution partner = marked(3, -1);
    for (const Case& c : cases) {
        Solution s = marked(3, 1);
        math::Rand48 g(c.seed);
        s.crossover(partner, g, context);
        EXPECT_EQ(origins(s), c.expected) << "seed " << c.seed;
        EXPECT_EQ(g.state(), c.state_after) << "seed " << c.seed;
    }
}

TEST(Crossover, NothingToCrossDrawsNothingAndARefusalChangesNothing) {
    Settings settings = three_equations();
    const Scoring_context context{&settings, nullptr, 0};
    Solution none;
    math::Rand48 g(1);
    none.crossover(Solution(), g, context);
    EXPECT_EQ(g.state(), math::Rand48(1).state());

    // A partner with fewer equations or a shorter code (an immigrant from outside) is not read.
    Solution fewer = marked(2, -1);
    Solution shorter = marked(3, -1);
    shorter.equations[2].code.ops.resize(ops / 2);
    for (const Solution* partner : {&fewer, &shorter}) {
        Solution s = marked(3, 1);
        s.crossover(*partner, g, context);
        EXPECT_EQ(origins(s), std::vector<std::string>(3, std::string(ops, '+')));
        EXPECT_EQ(g.state(), math::Rand48(1).state());
    }

    // Operators that leave no leaf to draw make the repair throw; the solution stays as it was.
    settings.context.equation_contexts[0].allowed_ops = {math::op::ADD};
    settings.context.equation_contexts[2].allowed_ops = {math::op::ADD};
    Solution s = marked(3, 1);
    EXPECT_THROW(s.crossover(marked(3, -1), g, context), std::invalid_argument);
    EXPECT_EQ(origins(s), std::vector<std::string>(3, std::string(ops, '+')));
}

}  // namespace
