#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

Context two_variables() {
    Context ctx;
    ctx.add_variable("x", 0);
    ctx.add_variable("y", 1);
    return ctx;
}

// A generator whose next output modulo 2 is 0, so that padding a two-instruction code inserts
// at position 0.
Rand48 first_insert_at_zero() {
    for (std::uint32_t seed = 1;; ++seed) {
        Rand48 probe(seed);
        if (probe.next() % 2 == 0) return Rand48(seed);
    }
}
}  // namespace

TEST(CodePadding, SingleInstructionGetsALeafInFront) {
    const Context ctx = two_variables();
    Bytecode code;
    code.ops.push_back(RegisterOp(Op::var(1), 5, 6, 7));  // arguments of a leaf are never read
    Rand48 g(1);
    code.pad(3, g, ctx);
    ASSERT_EQ(code.size(), 3);
    EXPECT_TRUE(op::is_leaf(code.ops[0].op.id));
    EXPECT_TRUE(op::is_default_draw(code.ops[0].op.id));
    EXPECT_EQ(code.ops[0].args, (std::array<std::int32_t, 3>{0, 0, 0}));
    // The old instruction moved to position 1 and kept its arguments; the last is still it.
    EXPECT_EQ(code.ops.back().op, Op::var(1));
}

TEST(CodePadding, InsertAtZeroRenumbersAllButPositionOne) {
    const Context ctx = two_variables();
    Bytecode code;
    code.ops.push_back(RegisterOp(Op::var(0)));
    code.ops.push_back(RegisterOp(Op(op::NEGATE), 0));
    Rand48 g = first_insert_at_zero();
    code.pad(3, g, ctx);
    ASSERT_EQ(code.size(), 3);
    EXPECT_EQ(code.ops[1].op, Op::var(0));
    EXPECT_EQ(code.ops[1].args, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(code.ops[2].op.id, op::NEGATE);
    EXPECT_EQ(code.ops[2].args, (std::array<std::int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(Expression::from_bytecode(code), node(op::NEGATE, {var(0)}));

    // Arguments the operator does not read are raised too, the largest int wrapping around.
    Bytecode odd;
    odd.ops.push_back(RegisterOp(Op::var(0)));
    odd.ops.push_back(RegisterOp(Op(op::NEGATE), 0, INT32_MAX, -1));
    Rand48 h = first_insert_at_zero();
    odd.pad(3, h, ctx);
    EXPECT_EQ(odd.ops[2].args, (std::array<std::int32_t, 3>{1, INT32_MIN, -1}));
}

TEST(CodePadding, KeepsTheValueAndValidity) {
    const Context ctx = two_variables();
    const Expression tree = node(op::ADD, {node(op::MULTIPLY, {var(0), var(1)}), node(op::SIN, {var(1)})});
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Bytecode code;
        code.encode(tree);
        Rand48 g(seed);
        code.pad(32, g, ctx);
        ASSERT_EQ(code.size(), 32);
        EXPECT_EQ(validate_code(code), "");
        EXPECT_EQ(Expression::from_bytecode(code), tree);
        std::vector<char> used;
        code.mark_used(used);
        EXPECT_EQ(std::count(used.begin(), used.end(), 1), 6);
    }
}

TEST(CodePadding, LeavesEmptyAndLongCodesAlone) {
    const Context ctx = two_variables();
    Rand48 g(1);
    const Rand48 start = g;
    Bytecode empty;
    empty.pad(5, g, ctx);
    EXPECT_TRUE(empty.empty());
    Bytecode code;
    code.encode(node(op::ADD, {var(0), var(1)}));
    code.pad(3, g, ctx);
    code.pad(2, g, ctx);
    EXPECT_EQ(code.size(), 3);
    EXPECT_EQ(g, start);
}

TEST(CodePadding, FitLengthCompactsOrPads) {
    const Context ctx = two_variables();
    const Expression tree = node(op::ADD, {node(op::SIN, {var(0)}), node(op::SIN, {var(0)})});
    struct Case {
        int n;
        bool fits;
        int length;
        bool padded;  // only padding draws
    };
    // Encoded: 5 instructions; compacted: 3 (the two sines are one), then padded up to n.
    const std::vector<Case> cases = {
        {5, true, 5, false}, {4, true, 4, true}, {3, true, 3, false}, {2, false, 3, false}, {32, true, 32, true}};
    for (const Case& k : cases) {
        Bytecode code;
        code.encode(tree);
        Rand48 g(7);
        EXPECT_EQ(code.fit_length(k.n, g, ctx), k.fits) << k.n;
        EXPECT_EQ(code.size(), k.length) << k.n;
        EXPECT_EQ(Expression::from_bytecode(code), tree) << k.n;
        EXPECT_EQ(g == Rand48(7), !k.padded) << k.n;
    }
}
