/*
 * Unit tests for Expression trees built with the test_trees helpers. They cover equality, the
 * in-place builders and move, the tree queries (equation calls, variables, delay depth, row
 * invariance) and variable substitution. Every later check compares trees with EXPECT_EQ, so each
 * one relies on the equality rules fixed in the first test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/model/expression.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Puts the lag in the node's integer field and passes the children through; with_n takes id,
// integer, then children.
Expression lagged(op::OP_ID id, int lag, std::vector<Expression> kids = {}) { return with_n(id, lag, std::move(kids)); }
}  // namespace

TEST(Expression, EqualityIgnoresUnusedFieldsAndTreatsNaNAlike) {
    EXPECT_EQ(c(nan_), c(nan_));
    EXPECT_NE(c(nan_), c(1.0));
    EXPECT_EQ(c(0.0), c(-0.0));
    Expression a = x(3), b = x(3);
    a.op.value = 1.0;
    b.op.value = 2.0;
    EXPECT_EQ(a, b);
    EXPECT_NE(x(3), x(4));
    Op d1(op::DELAY_COLUMN), d2(op::DELAY_COLUMN);
    d1.index = d2.index = 2;
    d1.integer = 1;
    d2.integer = 2;
    EXPECT_NE(Expression(d1), Expression(d2));
    Op u1(static_cast<op::OP_ID>(90)), u2(static_cast<op::OP_ID>(90));
    u1.value = 1;
    u2.integer = 5;
    EXPECT_EQ(u1, u2);
    EXPECT_NE(node(op::ADD, {x(0), x(1)}), node(op::ADD, {x(1), x(0)}));
    EXPECT_NE(node(op::ADD, {x(0), x(1)}), node(op::ADD, {x(0), x(1), x(1)}));
}

// multiply_by and add make the current node the first operand: x0 becomes x0*2, then (x0*2)+1. A
// moved-from Expression is left as the constant 0 with no children.
TEST(Expression, BuildersAndMove) {
    Expression e = x(0);
    e.multiply_by(c(2));
    EXPECT_EQ(e, node(op::MULTIPLY, {x(0), c(2)}));
    e.add(c(1));
    EXPECT_EQ(e, node(op::ADD, {node(op::MULTIPLY, {x(0), c(2)}), c(1)}));
    Expression moved(std::move(e));
    EXPECT_EQ(e, c(0.0));
    EXPECT_TRUE(e.children.empty());
    // Assigning a node its own child must not read freed memory.
    Expression outer = node(op::SIN, {node(op::COS, {x(1)})});
    outer = std::move(outer.children[0]);
    EXPECT_EQ(outer, node(op::COS, {x(1)}));
}

// The walk is expected to return the enclosing call with index 7 rather than the nested call
// inside it.
TEST(Expression, Queries) {
    Expression inner_call{Op(op::CALL)};
    Expression outer_call(Op(op::CALL), {inner_call});
    outer_call.op.index = 7;
    Expression t = node(op::ADD, {x(1), outer_call});
    ASSERT_NE(t.find_equation_call(), nullptr);
    EXPECT_EQ(t.find_equation_call()->op.index, 7);
    EXPECT_TRUE(t.calls_equation());
    EXPECT_TRUE(t.uses_variable(1));
    EXPECT_FALSE(t.uses_variable(0));
    EXPECT_FALSE(node(op::SIN, {x(0)}).calls_equation());

    // Nested lags add up (5 + 3 = 8), and sibling branches give their maximum (max of 2 and 7).
    // Two INT_MAX lags are expected to yield INT_MAX, not an overflowed sum.
    EXPECT_EQ(lagged(op::DELAY, 5, {lagged(op::DELAY, 3, {x(0)})}).max_delay(), 8);
    EXPECT_EQ(node(op::ADD, {lagged(op::DELAY, 2, {x(0)}), lagged(op::DELAY, 7, {x(1)})}).max_delay(), 7);
    EXPECT_EQ(node(op::SIN, {x(0)}).max_delay(), 0);
    EXPECT_EQ(lagged(op::DELAY, 2147483647, {lagged(op::DELAY, 2147483647, {x(0)})}).max_delay(), 2147483647);

    // Invariant for MEAN over a variable and for SIN of a constant. Not invariant for SIN of a
    // variable, ROW_COUNT, a bare CALL or an operand-less SIN.
    EXPECT_TRUE(node(op::MEAN, {x(0)}).is_row_invariant());
    EXPECT_TRUE(node(op::SIN, {c(2)}).is_row_invariant());
    EXPECT_FALSE(node(op::SIN, {x(0)}).is_row_invariant());
    EXPECT_FALSE(Expression(Op(op::ROW_COUNT)).is_row_invariant());
    EXPECT_FALSE(Expression(Op(op::CALL)).is_row_invariant());
    EXPECT_FALSE(Expression(Op(op::SIN)).is_row_invariant());
}

// Variable k takes the k-th list entry only when k is inside the list. With two entries, x2 and
// x(-1) stay unchanged. Mapping x0 to x0 leaves the tree as it was.
TEST(Expression, SubstituteVariables) {
    Expression t = node(op::ADD, {x(0), x(2), x(-1)});
    t.substitute_variables({c(10), c(20)});
    EXPECT_EQ(t, node(op::ADD, {c(10), x(2), x(-1)}));
    Expression v = x(0);
    v.substitute_variables({x(1)});
    EXPECT_EQ(v, x(1));
    Expression w = x(0);
    w.substitute_variables({x(0), c(3)});
    EXPECT_EQ(w, x(0));
}
