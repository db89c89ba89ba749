/*
 * Tests the node_builders operators and free functions that make new Expression nodes, the
 * Node_spec constructor, the in-place operator forms, and the size and equals_constant queries.
 * Each result is compared with a tree built by test_trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/model/node_builders.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
}

// A number on either side becomes a real constant leaf in that operand position. So 2 - x0 is
// SUBTRACT(2, x0), and 3 gives a CONSTANT, not an INTEGER.
TEST(NodeBuilders, NewNodesTakeTheirOperandsInOrder) {
    const Expression y = x(1);
    const struct {
        Expression built;
        Expression expected;
    } cases[] = {
        {-1.0 * x(0), mul(c(-1.0), x(0))},
        {3 * x(0), mul(c(3.0), x(0))},  // an int gives a real constant
        {x(0) * Expression(y), mul(x(0), y)},
        {x(0) / Expression(y), div(x(0), y)},
        {1 / x(0), div(c(1.0), x(0))},
        {2 - x(0), sub(c(2.0), x(0))},
        {math::pow(x(0), n(3)), test_trees::pow(x(0), n(3))},
        {math::log(x(0)), node(op::LOG, {x(0)})},
        {negate(x(0)), node(op::NEGATE, {x(0)})},
    };
    for (const auto& k : cases) EXPECT_EQ(k.built, k.expected);
    // Constant leaves carry nothing but the value: exact fields, not just equality.
    const Expression product = 3 * x(0);
    EXPECT_EQ(product.children[0].op.id, op::CONSTANT);
    EXPECT_EQ(product.op.value, 0.0);
}

TEST(NodeBuilders, NodeSpecKeepsEveryFieldOfItsOperator) {
    Op o(op::DELAY);
    o.value = 2.5;
    o.integer = 7;
    o.variable = 3;
    o.index = 9;
    // Node_spec takes a whole Op plus its operands, so value, integer, variable and index all
    // survive into the node.
    const Expression e(Node_spec{o, x(0), n(4)});
    EXPECT_EQ(e.op.value, 2.5);
    EXPECT_EQ(e.op.integer, 7);
    EXPECT_EQ(e.op.variable, 3);
    EXPECT_EQ(e.op.index, 9);
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(e.children[0], x(0));
    EXPECT_EQ(e.children[1], n(4));
}

// a / x(1) on an lvalue returns a itself, and a's old node moves down as the first child. The new
// DIVIDE node's integer starts at 0 while the child keeps its lag 5.
TEST(NodeBuilders, InPlaceFormsRebuildTheNodeTheyAreCalledOn) {
    Expression a = with_n(op::SMA, 5, {x(0)});
    Expression& r = a / x(1);
    EXPECT_EQ(&r, &a);
    EXPECT_EQ(a, div(with_n(op::SMA, 5, {x(0)}), x(1)));
    EXPECT_EQ(a.op.integer, 0);
    EXPECT_EQ(a.children[0].op.integer, 5);  // the old node keeps its fields as first child
}

// size counts every node: ADD, x0, MULTIPLY, x1, x2 make 5. equals_constant holds for real or
// integer constants with that value, -0.0 against 0 included. It fails for NaN, for fractions, and
// for variables or delays.
TEST(NodeBuilders, SizeAndEqualsConstant) {
    EXPECT_EQ(x(0).size(), 1u);
    EXPECT_EQ(add(x(0), mul(x(1), x(2))).size(), 5u);

    const struct {
        Expression e;
        int k;
        bool equal;
    } cases[] = {
        {c(1.0), 1, true},  {n(1), 1, true},      {c(-0.0), 0, true}, {n(-3), -3, true},
        {c(1.5), 1, false}, {c(nan_), 0, false},  {x(1), 1, false},   {with_n(op::DELAY, 1, {x(0)}), 1, false},
    };
    for (const auto& k : cases) EXPECT_EQ(k.e.equals_constant(k.k), k.equal) << k.k;
}
