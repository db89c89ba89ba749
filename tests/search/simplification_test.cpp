/*
 * Tests Solution_equation::simplify, Solution::simplify_final and Solution::repair_all_ops against
 * a prepared search record whose one equation is f0. The helpers encode an expression tree, pad it
 * to `length` instructions with a fixed Rand48 and decode the last instruction back into a tree,
 * so results are compared as trees while length, validity and used flags are checked on the code
 * itself. SetUp installs a constant clock seed source and TearDown restores the previous one, so
 * padding drawn inside simplify is the same on every run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "math/model/clock_seed.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/simplify/passes.hpp"
#include "math/tree_builders.hpp"
#include "search/settings.hpp"
#include "search/simplification.hpp"

using evo::Settings;
using evo::Solution;
using evo::Solution_equation;
using namespace math;
using namespace math::test_trees;

namespace {

// Every equation is padded to this many instructions, and SetUp also makes it the settings'
// solution_ops, so a simplified equation must come back at exactly this size.
constexpr int length = 12;
const Expression X = x(0), Z = x(1);  // the equation's two arguments

// Ignores its generator and always returns the same seed, so anything seeded from the clock source
// repeats between runs.
std::uint32_t seed_23(const Rand48&) { return 23; }

// Equality by fields: used flags, size, then each instruction's id, value, integer, variable,
// index and arguments. The value is compared with memcmp, so two NaNs with the same bits count as
// equal while 0.0 and -0.0 do not.
bool same_equation(const Solution_equation& a, const Solution_equation& b) {
    if (a.used != b.used || a.code.size() != b.code.size()) return false;
    for (int k = 0; k < a.code.size(); ++k) {
        const RegisterOp& p = a.code.ops[static_cast<std::size_t>(k)];
        const RegisterOp& q = b.code.ops[static_cast<std::size_t>(k)];
        if (p.op.id != q.op.id || std::memcmp(&p.op.value, &q.op.value, sizeof(double)) != 0 ||
            p.op.integer != q.op.integer || p.op.variable != q.op.variable || p.op.index != q.op.index ||
            p.args != q.args)
            return false;
    }
    return true;
}

// A prepared search record: x, y, z over 40 rows (x = r, y = r * r, z = 2 - r), the target
// y = f0(x, z), equations of `length` instructions over the default operators; the padding
// generator seeded with 23.
class Simplification : public ::testing::Test {
protected:
    void SetUp() override {
        // The old source is kept in previous_ so TearDown can put it back; without that, later
        // tests would keep drawing seed 23.
        previous_ = set_clock_seed_source(&seed_23);
        s.solution_ops = length;
        // Each variable is registered with the current variable_count as its index, in the order
        // x, y, z, matching data columns 0, 1 and 2.
        for (const char* name : {"x", "y", "z"}) s.context.add_variable(name, s.context.variable_count);
        s.variable_options.resize(3);
        Data_series d(40, 3);
        for (int r = 0; r < 40; ++r) {
            d.columns(static_cast<std::size_t>(r), 0) = r;
            d.columns(static_cast<std::size_t>(r), 1) = double(r) * r;
            d.columns(static_cast<std::size_t>(r), 2) = 2 - r;
        }
        s.raw_data.series.push_back(d);
        Expression target;
        // Either failed assertion ends SetUp early, and the tests then run on a record with no
        // target.
        ASSERT_EQ(parse_expression("y = f0(x, z)", s.context, target), -1);
        ASSERT_EQ(s.set_target(target), "");
        // Cleaning fills working_data from raw_data; the aggregate test reads the working rows,
        // not the raw ones.
        s.prepare_data(evo::Cleaning::run);
        ASSERT_FALSE(s.working_data.series.empty());
    }
    void TearDown() override { set_clock_seed_source(previous_); }

    // The context of the only equation, used both for padding and for direct calls to
    // simplify_register_code.
    const Context& equation_context() const { return s.context.equation_contexts[0]; }

    // The equation of a tree, padded to `length` by a fixed generator.
    Solution_equation equation_of(const Expression& tree) const {
        Solution_equation e;
        e.code.encode(tree);
        // A fixed seed makes the filler depend only on the tree, so two calls with the same tree
        // give identical equations.
        Rand48 g(3);
        e.code.pad(length, g, equation_context());
        e.update_used();
        return e;
    }
    Solution solution_of(const Expression& tree) const {
        Solution solution;
        solution.equations.push_back(equation_of(tree));
        return solution;
    }
    // The last instruction is the equation's result, so decoding from it shows only what that
    // instruction reaches, never unreached filler.
    static Expression root_tree(const Solution_equation& e) { return e.code.decode(e.code.size() - 1); }

    Settings s;

private:
    Clock_seed_source previous_ = nullptr;
};

}  // namespace

TEST_F(Simplification, EquationKeepsItsLength) {
    // 2x + 3x must fold to 5x, with the code still `length` long after simplify re-pads it.
    Solution_equation e = equation_of(add(mul(c(2.0), X), mul(c(3.0), X)));
    Rand48 g(9);
    const Rand48 before = g;
    ASSERT_TRUE(e.simplify(0, g, s, Expansion::on));
    EXPECT_EQ(root_tree(e), mul(c(5.0), X));
    EXPECT_EQ(e.code.size(), length);
    std::vector<char> flags;
    e.code.mark_used(flags);
    EXPECT_EQ(e.used, flags);
    EXPECT_EQ(g, before);  // padding has its own, clock-seeded generator
}

TEST_F(Simplification, AggregatesFoldOnTheWorkingData) {
    const Data_series& d = s.working_data.series[0];
    double sum = 0.0;
    // The mean is computed over the working rows as cleaning left them; with all 40 rows kept (x =
    // 0..39) it would be 19.5.
    for (int r = 0; r < d.row_count(); ++r) sum += d.value(r, 0);
    Solution_equation e = equation_of(add(Z, node(op::MEAN, {X})));
    Rand48 g(9);
    ASSERT_TRUE(e.simplify(0, g, s, Expansion::off));
    // The folded constant sorts ahead of Z in the simplified sum.
    EXPECT_EQ(root_tree(e), add(c(sum / d.row_count()), Z));
}

TEST_F(Simplification, FinalFormIsLeftByteForByte) {
    for (const Expression& tree : {sub(X, mul(c(2.0), Z)), add(c(1.5), X), X}) {
        Solution_equation e = equation_of(tree);
        // Marking every instruction as used makes the flags disagree with mark_used, yet simplify
        // must still leave them as they are.
        e.used.assign(e.used.size(), 1);  // flags as given stay too, even stale ones
        const Solution_equation before = e;
        Rand48 g(9);
        // False means nothing changed, and the code must then match the copy bit for bit.
        EXPECT_FALSE(e.simplify(0, g, s, Expansion::on));
        EXPECT_TRUE(same_equation(e, before)) << tree.to_text(s.context, "%.17g");
    }
}

TEST_F(Simplification, ResultTooLongIsCutAndEndsWithADrawnInstruction) {
    // (x + z)(x + z) in 7 instructions expands to x*x + 2.0*x*z + z*z, which needs more.
    Solution_equation e;
    e.code.encode(mul(add(X, Z), add(X, Z)));
    ASSERT_EQ(e.code.size(), 7);
    e.update_used();
    Bytecode expected = e.code;
    // The expected result is simplify_register_code's output cut to 7 instructions, with the last
    // one replaced by a copy of an instruction drawn from a generator seeded like g.
    ASSERT_TRUE(simplify_register_code(expected, s.working_data, equation_context(), Expansion::on));
    ASSERT_GT(expected.size(), 7);
    expected.ops.resize(7);
    Rand48 g(9), h(9);
    // h.next() % 7 picks one of positions 0..6; h and g start from the same seed, so after
    // simplify they match only if it made exactly this one draw.
    expected.ops.back() = expected.ops[h.next() % 7];

    ASSERT_TRUE(e.simplify(0, g, s, Expansion::on));
    EXPECT_EQ(g, h);  // one draw
    ASSERT_EQ(e.code.size(), 7);
    EXPECT_EQ(root_tree(e), expected.decode(6));
    EXPECT_TRUE(validate_code(e.code).empty());
    std::vector<char> flags;
    e.code.mark_used(flags);
    EXPECT_EQ(e.used, flags);
}

TEST_F(Simplification, CodeOverTheDecodingBudgetIsLeftAlone) {
    // Each instruction adds the previous one to itself: 2^31 leaves once decoded.
    Solution solution;
    solution.equations.resize(1);
    Solution_equation& e = solution.equations[0];
    e.code.ops.emplace_back(Op::integer_constant(2));
    // Instruction k adds instruction k - 1 to itself, so the decoded tree doubles at each step: 1,
    // 2, 4, ... leaves, and 2^31 at instruction 31.
    for (int k = 1; k < 32; ++k) e.code.ops.emplace_back(Op(op::ADD), k - 1, k - 1);
    e.update_used();
    const Solution before = solution;
    Rand48 g(9);
    // All three entry points must decline with false and leave the code untouched, since none can
    // decode it within budget.
    EXPECT_FALSE(e.simplify(0, g, s, Expansion::on));
    EXPECT_FALSE(solution.simplify_final(g, s));
    EXPECT_FALSE(solution.repair_all_ops(g, s));
    EXPECT_TRUE(same_equation(e, before.equations[0]));
}

TEST_F(Simplification, FinalFormFollowsTheKeys) {
    // Expansion is the only change z*(x + z) can see.
    const Expression expandable = mul(Z, add(X, Z));
    const struct {
        const char* key;
        const char* value;
        bool changed;
    } cases[] = {
        {nullptr, nullptr, true},
        {"solutions.expanding_simplifications", "false", false},
        {"solutions.expanding_simplifications", "0", false},
        {"solutions.expanding_simplifications", "maybe", true},
        {"solutions.final_form_simplified", "false", false},
        {"solutions.final_form_simplified", "true", true},
    };
    for (const auto& k : cases) {
        // Each case works on a copy, so an option set in one case never reaches the next or the
        // default checks at the end.
        Settings t = s;
        // A null key leaves the defaults in place, and these expand z*(x + z).
        if (k.key) t.options.put(k.key, k.value);
        Solution solution = solution_of(expandable);
        Rand48 g(9);
        EXPECT_EQ(solution.simplify_final(g, t), k.changed) << (k.key ? k.value : "no key");
        // The tree is unchanged exactly when simplify_final reports no change.
        EXPECT_EQ(root_tree(solution.equations[0]) == expandable, !k.changed) << (k.key ? k.value : "no key");
    }
    // Unset options give expansion on and a simplified final form; "maybe" in the table also
    // behaves as on.
    EXPECT_EQ(evo::expanding_simplifications(s), Expansion::on);
    EXPECT_TRUE(evo::final_form_simplified(s));
}

TEST_F(Simplification, FinalFormReportsRepairsWhenNotSimplifying) {
    // The default operators have no integer constants: repair makes the 3 a real constant.
    Settings t = s;
    t.options.put("solutions.final_form_simplified", "false");
    Solution solution = solution_of(mul(Z, add(X, n(3))));
    Rand48 g(9);
    // With simplification off, simplify_final still repairs the integer constant and reports that
    // as a change.
    EXPECT_TRUE(solution.simplify_final(g, t));
    EXPECT_EQ(root_tree(solution.equations[0]), mul(Z, add(X, c(3.0))));
    // A solution with no equations has nothing to change and returns false.
    EXPECT_FALSE(Solution().simplify_final(g, s));
}

TEST_F(Simplification, RepairAllOpsLeavesWhatItCannotWorkOn) {
    Solution solution = solution_of(add(X, n(3)));
    // A second equation the settings have no context for, and one whose code is not valid.
    solution.equations.push_back(equation_of(add(X, n(4))));
    Solution_equation broken = equation_of(add(X, n(5)));
    // Argument 5 on instruction 0 points forward, so the code no longer validates; repair and
    // final simplification must both return false and leave it as it was.
    broken.code.ops[0].args = {{5, 0, 0}};
    broken.code.ops[0].op = Op(op::SIN);
    Solution invalid;
    invalid.equations.push_back(broken);
    const Solution before = solution;
    Rand48 g(9);
    EXPECT_TRUE(solution.repair_all_ops(g, s));
    EXPECT_EQ(root_tree(solution.equations[0]), add(X, c(3.0)));
    EXPECT_TRUE(same_equation(solution.equations[1], before.equations[1]));
    EXPECT_FALSE(invalid.repair_all_ops(g, s));
    EXPECT_FALSE(invalid.simplify_final(g, s));
    EXPECT_TRUE(same_equation(invalid.equations[0], broken));
}

// 400 random solutions are simplified, alternating expansion off and on by the parity of k, and
// after each step the code must keep its length, validate, and carry flags equal to mark_used.
TEST_F(Simplification, RandomSolutionsStayValidAtTheirLength) {
    Rand48 g(31);
    for (int k = 0; k < 400; ++k) {
        Solution solution = evo::make_random_solution(g, s);
        Solution_equation& e = solution.equations[0];
        e.simplify(0, g, s, k % 2 ? Expansion::on : Expansion::off);
        ASSERT_EQ(e.code.size(), length);
        ASSERT_TRUE(validate_code(e.code).empty());
        std::vector<char> flags;
        e.code.mark_used(flags);
        ASSERT_EQ(e.used, flags);
        solution.simplify_final(g, s);
        ASSERT_EQ(e.code.size(), length);
        ASSERT_TRUE(validate_code(e.code).empty());
    }
}
