/*
 * Tests random generation and repair of single equations through Solution_equation::randomize,
 * repair_nesting and repair_ops. one_equation builds Settings with one equation context that holds
 * the given variables and allowed list, and it sizes function_options so the tests can set weights
 * at index 0. Several tests pin exact id sequences and final generator states for given seeds, so
 * any change to the number or order of draws in generation, endings or repair breaks them. Other
 * tests check shares over thousands of seeds, or structural rules such as valid code, used flags
 * and nesting limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "math/model/nesting.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "search/settings.hpp"

using namespace evo;
using math::Op;
using math::RegisterOp;
namespace op = math::op;

namespace {

// Settings of one equation with the given variables and allowed list.
Settings one_equation(int variables, std::vector<op::OP_ID> allowed, int solution_ops) {
    Settings s;
    s.solution_ops = solution_ops;
    math::Context ci;
    for (int v = 0; v < variables; ++v) ci.add_variable("v" + std::to_string(v), v);
    ci.allowed_ops = std::move(allowed);
    // The count and the context list must agree; tests below change function_options[0], which
    // exists only because of the resize.
    s.context.equation_count = 1;
    s.context.equation_contexts = {ci};
    s.function_options.resize(1);
    return s;
}

// The op ids in code order, for comparison with the pinned sequences.
std::vector<int> ids(const Solution_equation& e) {
    std::vector<int> out;
    for (const auto& r : e.code.ops) out.push_back(r.op.id);
    return out;
}

// Checks each used instruction from index 1 on whose id is outside 0..6. For every argument slot,
// the direct argument is tested with the direct flag true, and every earlier instruction that the
// argument depends on is tested with it false. Instruction 0 is never checked, since it has no
// earlier instruction to refer to.
bool has_invalid_nesting(const Solution_equation& e) {
    const auto& ops = e.code.ops;
    for (int i = 1; i < e.code.size(); ++i) {
        const int p = ops[static_cast<std::size_t>(i)].op.id;
        if ((p >= 0 && p <= 6) || !e.used[static_cast<std::size_t>(i)]) continue;
        for (int k = 0; k < op::arity(p); ++k) {
            const int a = ops[static_cast<std::size_t>(i)].args[static_cast<std::size_t>(k)];
            for (int j = 0; j < i; ++j) {
                if (j == a) {
                    if (!math::is_allowed_nesting(p, k, ops[static_cast<std::size_t>(j)].op.id, true)) return true;
                } else if (j < a && e.depends_on(j, a) &&
                           !math::is_allowed_nesting(p, k, ops[static_cast<std::size_t>(j)].op.id, false)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Used flags are recomputed from the code as given, so they reach back only from the last
// instruction.
Solution_equation from_ops(std::vector<RegisterOp> ops) {
    Solution_equation e;
    e.code.ops = std::move(ops);
    e.update_used();
    return e;
}

// value and integer are set independently, so the two fields can disagree, as with value 2.6 and
// integer 0 below.
Op with_value(op::OP_ID id, double value, int integer = 0) {
    Op o(id);
    o.value = value;
    o.integer = integer;
    return o;
}

}  // namespace

TEST(SolutionGeneration, FixedDrawOrder) {
    // With only constants, variables, sums and products nothing needs repair, so the code is
    // exactly the drawn instructions plus, for seed 1, the standardised variable at 4..8.
    Settings s = one_equation(2, {op::CONSTANT, op::VARIABLE, op::ADD, op::MULTIPLY}, 24);
    // Column 1's statistics, iq_mean -2 and iqr 8, give the standardising constants: instruction 4
    // holds 2.0, instruction 6 adds it to variable 1, and instruction 8 multiplies by 0.125, i.e.
    // (v1 + 2) / 8.
    s.working_data.series.emplace_back(4, 3);
    s.working_data.column_statistics.resize(3);
    s.working_data.column_statistics[1].iq_mean = -2.0;
    s.working_data.column_statistics[1].iqr = 8.0;

    Solution_equation e;
    math::Rand48 g(1);
    e.randomize(0, g, s);
    EXPECT_EQ(ids(e), (std::vector<int>{0, 0, 0, 2, 0, 2, 3, 0, 5, 3, 3, 0, 3, 0, 0, 5, 2, 0, 0, 0, 0, 2, 5, 2}));
    // The final state fixes how many numbers the generator gave out, not just which ids came of
    // them.
    EXPECT_EQ(g.state(), 145847982282991u);
    EXPECT_EQ(e.code.ops[4].op.value, 2.0);
    EXPECT_EQ(e.code.ops[5].op.variable, 1);
    EXPECT_EQ(e.code.ops[6].args, (std::array<std::int32_t, 3>{4, 5, 5}));
    EXPECT_EQ(e.code.ops[7].op.value, 0.125);
    EXPECT_EQ(e.code.ops[8].args, (std::array<std::int32_t, 3>{7, 6, 6}));
    EXPECT_EQ(e.code.ops[9].args, (std::array<std::int32_t, 3>{2, 8, 4}));

    // Randomizing again replaces the whole code; seed 2 gives its own pinned sequence.
    math::Rand48 h(2);
    e.randomize(0, h, s);
    EXPECT_EQ(ids(e), (std::vector<int>{2, 2, 5, 3, 0, 2, 3, 5, 5, 0, 3, 2, 2, 5, 5, 2, 3, 3, 2, 0, 3, 2, 5, 0}));
    EXPECT_EQ(h.state(), 276592598309103u);
}

TEST(SolutionGeneration, DrawOrderOfEndingsAndRepairs) {
    // The default list draws operators that break the nesting rules, so these codes pin the
    // repair's draws too; without variables they pin the ending's (constants weigh 2, integers 1).
    struct Case {
        int variables, solution_ops;
        std::uint32_t seed;
        std::vector<int> ids;
        std::uint64_t state;
    };
    const Case cases[] = {
        {2, 32, 3, {2, 73, 82, 79, 35, 11, 50, 35, 10, 31, 11, 25, 0, 26, 9, 13, 9, 13, 80, 2, 15, 28, 43, 70, 44,
                    32, 43, 40, 10, 54, 29, 45},
         211847400154495u},
        {0, 8, 1, {1, 78, 70, 28, 33, 27, 33, 0}, 188762778081852u},
        {0, 8, 16, {1, 1, 81, 37, 52, 80, 8, 6}, 54709672973207u},
    };
    for (const auto& k : cases) {
        Settings s = one_equation(k.variables, {}, k.solution_ops);
        // Constants weigh 2 and integers 1; divide is enabled on top of the default list, which
        // allows the repairs pinned here.
        auto& o = s.function_options[0].ops;
        o[op::CONSTANT] = {true, 2.0};
        o[op::INTEGER] = {true, 1.0};
        o[op::DIVIDE].enabled = true;
        // Data and statistics exist only in cases that have variables to standardise.
        if (k.variables > 0) {
            s.working_data.series.emplace_back(3, 2);
            s.working_data.column_statistics.resize(2);
        }
        Solution_equation e;
        math::Rand48 g(k.seed);
        e.randomize(0, g, s);
        EXPECT_EQ(ids(e), k.ids) << k.seed;
        EXPECT_EQ(g.state(), k.state) << k.seed;
    }
}

// For 60 seeds the code must be full length and valid, start with a leaf and have instruction 1
// take at most one argument, since only instruction 0 precedes it; it must also have matching used
// flags and repeat exactly for the same seed.
TEST(SolutionGeneration, GeneratedCodeIsValid) {
    Settings s = one_equation(3, {}, 32);
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        Solution_equation e;
        math::Rand48 g(seed);
        e.randomize(0, g, s);
        ASSERT_EQ(e.code.size(), 32);
        EXPECT_EQ(math::validate_code(e.code), "");
        EXPECT_TRUE(op::is_leaf(e.code.ops[0].op.id));
        EXPECT_LE(op::arity(e.code.ops[1].op.id), 1);
        std::vector<char> used;
        e.code.mark_used(used);
        EXPECT_EQ(e.used, used);
        Solution_equation again;
        math::Rand48 h(seed);
        again.randomize(0, h, s);
        EXPECT_EQ(ids(again), ids(e));
    }
}

TEST(SolutionGeneration, EquationsWithoutVariablesEndInNumbers) {
    struct Case {
        bool constants, integers, divide;
        double constant_weight, integer_weight;
        double constant_share, quotient_share;  // expected shares of the last instruction
    };
    // Each case fixes which endings can occur and their expected shares among 2,000 seeds; only
    // the all-integer case with divide allows a quotient.
    const Case cases[] = {
        {true, false, true, 1, 1, 1.0, 0.0},
        {true, true, true, 1, 1, 1.0, 0.0},     // integers not cheaper: always a constant
        {true, true, false, 2, 1, 0.75, 0.0},
        {false, true, true, 1, 1, 0.0, 0.2},
    };
    for (const auto& k : cases) {
        Settings s = one_equation(0, {}, 8);
        auto& o = s.function_options[0].ops;
        o[op::CONSTANT] = {k.constants, k.constant_weight};
        o[op::INTEGER] = {k.integers, k.integer_weight};
        o[op::DIVIDE].enabled = k.divide;
        int constant = 0, quotient = 0;
        const int runs = 2000;
        for (std::uint32_t seed = 1; seed <= runs; ++seed) {
            Solution_equation e;
            math::Rand48 g(seed);
            e.randomize(0, g, s);
            const auto& last = e.code.ops.back();
            if (last.op.id == op::CONSTANT) ++constant;
            if (last.op.id == op::DIVIDE) {
                ++quotient;
                // A quotient ending must divide instruction 0 by instruction 1, both integer
                // constants.
                EXPECT_EQ(e.code.ops[0].op.id, op::INTEGER);
                EXPECT_EQ(e.code.ops[1].op.id, op::INTEGER);
                EXPECT_EQ(last.args[0], 0);
                EXPECT_EQ(last.args[1], 1);
            } else {
                EXPECT_TRUE(last.op.id == op::CONSTANT || last.op.id == op::INTEGER);
            }
        }
        // A tolerance of 0.04 on 2,000 runs allows for sampling spread around the expected share.
        EXPECT_NEAR(constant / double(runs), k.constant_share, 0.04);
        EXPECT_NEAR(quotient / double(runs), k.quotient_share, 0.04);
    }
}

TEST(SolutionGeneration, StandardisedVariableNeedsMoreThanTwentyInstructions) {
    auto blocks = [](int n) {
        Settings s = one_equation(1, {op::CONSTANT, op::VARIABLE, op::ADD, op::MULTIPLY}, n);
        s.working_data.series.emplace_back(2, 1);
        s.working_data.column_statistics.resize(1);
        // iq_mean 3 and iqr 4 make the standardising block hold the constants -3 and 0.25, which
        // the search below looks for.
        s.working_data.column_statistics[0].iq_mean = 3.0;
        s.working_data.column_statistics[0].iqr = 4.0;
        int found = 0;
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            Solution_equation e;
            math::Rand48 g(seed);
            e.randomize(0, g, s);
            for (int o = 0; o + 5 < e.code.size(); ++o) {
                const auto& c = e.code.ops;
                // Matches the block by its parts: -3 at o + 1, 0.25 at o + 4, and at o + 5 a
                // product of o + 4 with o + 3.
                if (c[o + 1].op.id == op::CONSTANT && c[o + 1].op.value == -3.0 && c[o + 4].op.id == op::CONSTANT &&
                    c[o + 4].op.value == 0.25 && c[o + 5].op.id == op::MULTIPLY && c[o + 5].args[0] == o + 4 &&
                    c[o + 5].args[1] == o + 3) {
                    // A found block must begin at least ten instructions before the end.
                    EXPECT_LE(o, n - 10);
                    ++found;
                }
            }
        }
        return found;
    };
    // With 20 instructions no seed places the block; with 21, more than five places are found
    // across the 40 seeds.
    EXPECT_EQ(blocks(20), 0);
    EXPECT_GT(blocks(21), 5);
}

TEST(SolutionGeneration, RepairNesting) {
    Settings s = one_equation(2, {}, 4);
    // sin(x / y): a quotient directly under sin.
    Solution_equation e = from_ops({RegisterOp(Op::var(0)), RegisterOp(Op::var(1)), RegisterOp(Op(op::DIVIDE), 0, 1),
                                    RegisterOp(Op(op::SIN), 2)});
    ASSERT_TRUE(has_invalid_nesting(e));
    Solution_equation untouched = e;
    math::Rand48 g(1);
    // With 0.0 as the second argument nothing is repaired, false comes back and the ids stay the
    // same; with 1.0 the quotient under sin is replaced.
    EXPECT_FALSE(untouched.repair_nesting(0, 0.0, g, s));
    EXPECT_EQ(ids(untouched), ids(e));
    math::Rand48 h(1);
    EXPECT_TRUE(e.repair_nesting(0, 1.0, h, s));
    EXPECT_FALSE(has_invalid_nesting(e));
    EXPECT_EQ(math::validate_code(e.code), "");
}

TEST(SolutionGeneration, RepairOps) {
    struct Case {
        std::vector<op::OP_ID> allowed;
        std::vector<RegisterOp> code;
        std::vector<Op> expected;  // operators after repair, position by position
        bool changed;
    };
    const std::vector<op::OP_ID> constants = {op::ADD, op::MULTIPLY, op::CONSTANT};
    const std::vector<op::OP_ID> integers = {op::ADD, op::MULTIPLY, op::INTEGER};
    // Rounding goes to the nearest integer with halves away from zero (2.6 to 3, -2.5 to -3), and
    // NaN or 3e9, which fits no int, become 0.
    const Case cases[] = {
        {constants,
         {RegisterOp(Op::integer_constant(7)), RegisterOp(Op::integer_constant(-2)), RegisterOp(Op(op::ADD), 0, 1)},
         {Op::constant(7), Op::constant(-2), Op(op::ADD)},
         true},
        {integers,
         {RegisterOp(Op::constant(2.6)), RegisterOp(Op::constant(-2.5)), RegisterOp(Op(op::ADD), 0, 1)},
         {Op::integer_constant(3), Op::integer_constant(-3), Op(op::ADD)},
         true},
        {integers,
         {RegisterOp(Op::constant(std::nan(""))), RegisterOp(Op::constant(3e9)), RegisterOp(Op(op::MULTIPLY), 0, 1)},
         {Op::integer_constant(0), Op::integer_constant(0), Op(op::MULTIPLY)},
         true},
        // Negations of numbers fold into the number, whatever the list.
        {{},
         {RegisterOp(Op::constant(2)), RegisterOp(Op(op::NEGATE), 0)},
         {Op::constant(2), Op::constant(-2)},
         true},
        {{},
         {RegisterOp(Op::integer_constant(5)), RegisterOp(Op(op::NEGATE), 0)},
         {Op::integer_constant(5), Op::integer_constant(-5)},
         true},
        {{},
         {RegisterOp(Op::integer_constant(INT_MIN)), RegisterOp(Op(op::NEGATE), 0)},
         {Op::integer_constant(INT_MIN), Op::integer_constant(2147483646)},
         true},
        {{},
         {RegisterOp(Op::var(0)), RegisterOp(Op(op::NEGATE), 0)},
         {Op::var(0), Op(op::NEGATE)},
         false},
        // Integer constants already allowed stay; an unused instruction is not looked at.
        {integers,
         {RegisterOp(Op::integer_constant(1)), RegisterOp(Op::constant(1.5)), RegisterOp(Op::integer_constant(2))},
         {Op::integer_constant(1), Op::constant(1.5), Op::integer_constant(2)},
         false},
    };
    // Code length equals the settings' solution_ops, so each case is repaired at its own size.
    for (const auto& k : cases) {
        Settings s = one_equation(1, k.allowed, static_cast<int>(k.code.size()));
        Solution_equation e = from_ops(k.code);
        math::Rand48 g(1);
        EXPECT_EQ(e.repair_ops(0, g, s), k.changed);
        ASSERT_EQ(e.code.size(), static_cast<int>(k.expected.size()));
        for (std::size_t i = 0; i < k.expected.size(); ++i) {
            EXPECT_EQ(e.code.ops[i].op, k.expected[i]) << i;
            // Ids are compared as well as whole operators, so the kind of constant cannot go
            // unseen.
            EXPECT_EQ(e.code.ops[i].op.id, k.expected[i].id) << i;
        }
    }
    // A folded constant keeps the argument instruction's fields, and rounding keeps the value.
    Settings s = one_equation(1, integers, 2);
    Solution_equation e = from_ops({RegisterOp(with_value(op::CONSTANT, 2.6)), RegisterOp(Op(op::NEGATE), 0)});
    math::Rand48 g(1);
    e.repair_ops(0, g, s);
    EXPECT_EQ(e.code.ops[1].op.integer, -3);
    EXPECT_EQ(e.code.ops[1].op.value, -2.6);
}

TEST(SolutionGeneration, RepairExpandsOrRedrawsPowers) {
    const std::vector<op::OP_ID> no_pow = {op::VARIABLE, op::INTEGER, op::MULTIPLY, op::ADD};
    // filler copies of x come first, then x, the integer exponent and pow(x, exponent) as the last
    // instruction; the filler is unused, which leaves room for expansion.
    auto power_code = [](int exponent, int filler) {
        std::vector<RegisterOp> ops(static_cast<std::size_t>(filler), RegisterOp(Op::var(0)));
        const int base = filler;
        ops.push_back(RegisterOp(Op::var(0)));
        ops.push_back(RegisterOp(Op::integer_constant(exponent)));
        ops.push_back(RegisterOp(Op(op::POW), base, base + 1));
        return ops;
    };
    // pow(x, 3) fits in 8 instructions as x*x*x.
    Settings s = one_equation(1, no_pow, 8);
    // Five fillers plus three instructions make eight, and x*x*x also fits in eight.
    Solution_equation e = from_ops(power_code(3, 5));
    math::Rand48 g(1);
    EXPECT_TRUE(e.repair_ops(0, g, s));
    ASSERT_EQ(e.code.size(), 8);
    EXPECT_EQ(math::validate_code(e.code), "");
    const math::Expression x(Op::var(0));
    EXPECT_EQ(math::Expression::from_bytecode(e.code),
              math::Expression(Op(op::MULTIPLY), {math::Expression(Op(op::MULTIPLY), {x, x}), x}));

    // pow(x, 1000000) is not expanded: its id is redrawn from the list like any other.
    Settings big = one_equation(1, no_pow, 8);
    // An exponent this large is not expanded; the last instruction's id comes from the allowed
    // list instead.
    Solution_equation p = from_ops(power_code(1000000, 5));
    math::Rand48 h(1);
    EXPECT_TRUE(p.repair_ops(0, h, big));
    EXPECT_TRUE(std::find(no_pow.begin(), no_pow.end(), p.code.ops.back().op.id) != no_pow.end());

    // sin(x)^4 needs x, sin(x) and three products: more than its four instructions, so the power
    // is redrawn as well.
    Settings tight = one_equation(1, no_pow, 4);
    // Here the code is only four long while the expansion needs five instructions, so the power's
    // id is redrawn.
    Solution_equation t = from_ops({RegisterOp(Op::var(0)), RegisterOp(Op(op::SIN), 0),
                                    RegisterOp(Op::integer_constant(4)), RegisterOp(Op(op::POW), 1, 2)});
    math::Rand48 k(1);
    EXPECT_TRUE(t.repair_ops(0, k, tight));
    EXPECT_EQ(t.code.size(), 4);
    EXPECT_NE(t.code.ops.back().op.id, op::POW);
}

TEST(SolutionGeneration, RepairWalksTheExpandedCodeByItsOwnUsedFlags) {
    // add(sin(x), pow(x, 2)) with sin placed after the power: expansion re-encodes sin(x) near
    // the front, where the flags of the old code marked filler. The walk that restarts there
    // must still see sin, which the list forbids.
    const std::vector<op::OP_ID> allowed = {op::VARIABLE, op::INTEGER, op::ADD, op::MULTIPLY};
    Settings s = one_equation(1, allowed, 7);
    Solution_equation e = from_ops({RegisterOp(Op::var(0)), RegisterOp(Op::var(0)), RegisterOp(Op::var(0)),
                                    RegisterOp(Op::integer_constant(2)), RegisterOp(Op(op::POW), 2, 3),
                                    RegisterOp(Op(op::SIN), 2), RegisterOp(Op(op::ADD), 5, 4)});
    // Instructions 0 and 1 are unused filler, which expansion may overwrite with sin(x).
    ASSERT_EQ(e.used, (std::vector<char>{0, 0, 1, 1, 1, 1, 1}));
    math::Rand48 g(1);
    EXPECT_TRUE(e.repair_ops(0, g, s));
    // After repair, every used instruction must hold an allowed id, which the loop below checks by
    // the code's current flags.
    EXPECT_EQ(math::validate_code(e.code, e.used), "");
    for (int i = 0; i < e.code.size(); ++i) {
        const int id = e.code.ops[static_cast<std::size_t>(i)].op.id;
        if (e.used[static_cast<std::size_t>(i)]) {
            EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), id) != allowed.end())
                << "instruction " << i << " keeps id " << id;
        }
    }
}
