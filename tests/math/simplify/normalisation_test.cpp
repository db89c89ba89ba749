/*
 * Checks normalisation, which rewrites negation and subtraction into sums with -1.0 factors,
 * flattens nested sums and products, and turns many-operand division and power into two-operand
 * forms. A single call makes one such rewrite. The rule version brings a whole subtree into normal
 * order.
 */
#include <gtest/gtest.h>

#include "math/simplify/normalisation.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
Expression a = x(0), b = x(1), d = x(2), e = x(3);
Expression m1(Expression t) { return mul(c(-1.0), std::move(t)); }
Expression mean(Expression t) { return node(op::MEAN, {std::move(t)}); }
}  // namespace

TEST(Normalisation, OneRewritePerCall) {
    // Flattening puts the inner node's first child in the inner node's slot. In x1*(x0*x2), x0
    // takes that slot and x2 goes last. A four-operand power is peeled only once per call, leaving
    // a three-operand power inside. A one-operand subtraction becomes a one-operand sum, and
    // nothing is sorted.
    expect_rewrites(simplify_normalize,
                    {
                        {neg(a), m1(a), true},
                        {sub(a, b), add(a, m1(b)), true},
                        {node(op::SUBTRACT, {a, b, d}), node(op::ADD, {a, m1(b), m1(d)}), true},
                        {node(op::SUBTRACT, {a}), node(op::ADD, {a}), true},
                        // The dissolved sum's first child takes its place, the rest go last.
                        {add(add(a, b), d), node(op::ADD, {a, d, b}), true},
                        {mul(b, mul(a, d)), node(op::MULTIPLY, {b, a, d}), true},
                        // A row-invariant inner sum stays apart from a sum that is not.
                        {add(add(c(2), mean(a)), b), add(add(c(2), mean(a)), b), false},
                        {add(add(c(2), c(3)), c(4)), node(op::ADD, {c(2), c(4), c(3)}), true},
                        {node(op::DIVIDE, {a, b, d}), div(a, mul(b, d)), true},
                        {node(op::DIVIDE, {a, b, d, e}), div(a, node(op::MULTIPLY, {b, d, e})), true},
                        {node(op::POW, {a, b, d}), test_trees::pow(test_trees::pow(a, b), d), true},
                        {node(op::POW, {a, b, d, e}), test_trees::pow(node(op::POW, {a, b, d}), e), true},
                        {div(a, b), div(a, b), false},
                        {node(op::SIN, {a}), node(op::SIN, {a}), false},
                        {add(b, a), add(b, a), false},  // sorting is not one of these rewrites
                    },
                    data, context);
}

// After one rewrite of a three-operand node holding value 4.0, the new top node has value 0.0 and
// its first child still carries 4.0.
TEST(Normalisation, PeeledNodeKeepsItsFieldsTheNewOneHasNone) {
    Op o(op::ATAN2);
    o.value = 4.0;
    Expression t(o, {a, b, d});
    ASSERT_TRUE(simplify_normalize(t, data, context));
    EXPECT_EQ(t.op.value, 0.0);
    EXPECT_EQ(t.children[0].op.value, 4.0);
}

TEST(Normalisation, WholeSubtreeIntoNormalOrder) {
    // Unlike a single call, the loop also sorts. (x0 + x1) + x2 therefore ends as x0, x1, x2
    // rather than x0, x2, x1. (-x0)*3 becomes -1.0, 3, x0, with constants first in ascending
    // order. Three-operand division inside sin ends with its product sorted.
    expect_rewrites(simplify_normalize_rules,
                    {
                        {sub(sub(a, b), d), node(op::ADD, {a, m1(b), m1(d)}), true},
                        {add(add(a, b), d), node(op::ADD, {a, b, d}), true},
                        {node(op::SIN, {node(op::DIVIDE, {d, b, a})}), node(op::SIN, {div(d, mul(a, b))}), true},
                        {mul(neg(a), c(3)), node(op::MULTIPLY, {c(-1.0), c(3), a}), true},
                        {add(c(1), mul(a, b)), add(c(1), mul(a, b)), false},
                    },
                    data, context);
}
