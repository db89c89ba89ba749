/*
 * Tests the identity family and the whole rule loop simplify_rules, with and without expansion,
 * through table rows of a tree before, the tree after and the reported change. A further test
 * traces the cap on rounds at one node, and shows that a second call carries on from where the
 * first one stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/simplify/rule_loop.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
// Variables 0 to 2, which print as x, y and z.
const Expression X = x(0), Y = x(1), Z = x(2);
// Build n-ary sums and products, whose child counts the two-argument builders cannot give.
Expression sum(std::vector<Expression> terms) { return node(op::ADD, std::move(terms)); }
Expression product(std::vector<Expression> factors) { return node(op::MULTIPLY, std::move(factors)); }
Expression sin_(Expression a) { return node(op::SIN, {std::move(a)}); }

// simplify_rules as a rule family, with or without expansion.
bool rules_expanding(Expression& e, const Data_set& d, const Context& k) { return simplify_rules(e, d, k, Expansion::on); }
// Wraps simplify_rules with one expansion setting fixed, so that it matches the three-argument
// Rule_family signature that expect_rewrites takes.
bool rules_plain(Expression& e, const Data_set& d, const Context& k) { return simplify_rules(e, d, k, Expansion::off); }
}  // namespace

// A product holding an exact zero becomes 0 even when a NaN is among its factors, but NaN on its
// own blocks nothing and is kept. A -0.0 factor gives +0.0. Units drop out of products, divisors,
// exponents and sums. exp(0) becomes 1.0, and 1^x keeps the kind of the constant 1. Nodes with no
// children, or with the wrong number of children, stay as they are.
TEST(RuleLoop, Identities) {
    // Under sin and cos, the first constant of a sum is shifted by multiples of 2π into the range
    // from 0 to 2π. For example, 7 becomes 7 - 6.283185307179586 = 0.7168146928204138, and -1
    // becomes 5.283185307179586. A constant of 6.0, or one equal to 2π, is already in range and
    // stays. In the sum 8 + x + 9 only the 8 is shifted. tan, and a NaN constant, are never
    // shifted.
    expect_rewrites(simplify_identities,
                    {
                        {mul(X, n(0)), c(0.0), true},
                        {mul(n(0), X), c(0.0), true},
                        {product({X, c(0.0), c(nan_)}), c(0.0), true},
                        {mul(X, c(nan_)), mul(X, c(nan_)), false},
                        {mul(X, c(-0.0)), c(0.0), true},
                        {product({X, n(1), Y}), mul(X, Y), true},
                        {mul(n(1), X), X, true},
                        {mul(n(1), n(1)), c(1.0), true},
                        {product({X}), product({X}), false},
                        {div(n(0), X), c(0.0), true},
                        {div(c(0.0), n(0)), c(0.0), true},
                        {div(X, n(1)), X, true},
                        {div(X, c(1.0)), X, true},
                        {node(op::DIVIDE, {X, n(1), Y}), node(op::DIVIDE, {X, n(1), Y}), false},
                        {sum({X, n(0), c(0.0)}), X, true},
                        {add(n(0), n(0)), c(0.0), true},
                        {sum({X}), sum({X}), false},
                        {node(op::EXP, {n(0)}), c(1.0), true},
                        {test_trees::pow(X, n(1)), X, true},
                        {test_trees::pow(n(1), X), n(1), true},
                        {test_trees::pow(c(1.0), X), c(1.0), true},
                        {sin_(add(X, n(7))), sin_(add(X, c(0.7168146928204138))), true},
                        {node(op::COS, {add(X, c(-1.0))}), node(op::COS, {add(X, c(5.283185307179586))}), true},
                        {sin_(add(X, c(6.0))), sin_(add(X, c(6.0))), false},
                        {sin_(add(X, c(6.283185307179586))), sin_(add(X, c(6.283185307179586))), false},
                        {sin_(sum({c(8.0), X, c(9.0)})), sin_(sum({c(8.0 - 6.283185307179586), X, c(9.0)})), true},
                        {sin_(add(X, c(nan_))), sin_(add(X, c(nan_))), false},
                        {node(op::TAN, {add(X, n(7))}), node(op::TAN, {add(X, n(7))}), false},
                        {node(op::MULTIPLY), node(op::MULTIPLY), false},
                        {node(op::DIVIDE), node(op::DIVIDE), false},
                    },
                    data, context);
}

// The rows check three things together: a node settles only when no family applies, children are
// simplified in the same call, and expansion runs only when it is switched on.
TEST(RuleLoop, FamiliesInOrderThenChildrenThenExpansion) {
    const Expression nested = mul(Z, add(X, Y));
    // 2x + 3x collects into 5x. The integer sum 2 + 1/3 folds to the exact quotient 7/3. abs is
    // removed under cos, which ignores the sign of its argument, and the 7 inside is then shifted
    // to 7 - 2π. Under sin, abs stays, and so the 7 stays too.
    expect_rewrites(rules_plain,
                    {
                        // Nothing applies: one round, no change.
                        {add(X, Y), add(X, Y), false},
                        {nested, nested, false},
                        {sub(mul(X, n(1)), n(0)), X, true},
                        {add(mul(n(2), X), mul(n(3), X)), mul(n(5), X), true},
                        {add(n(2), div(n(1), n(3))), div(n(7), n(3)), true},
                        {sin_(node(op::ABS, {add(n(7), X)})), sin_(node(op::ABS, {add(n(7), X)})), false},
                        {node(op::COS, {node(op::ABS, {add(n(7), X)})}), node(op::COS, {add(c(0.7168146928204138), X)}), true},
                    },
                    data, context);
    // With expansion, z * (x + y) is distributed into x*z + y*z, the z moved behind each term. A
    // plain sum has nothing to expand and reports no change.
    expect_rewrites(rules_expanding,
                    {
                        {nested, add(mul(X, Z), mul(Y, Z)), true},
                        {add(X, Y), add(X, Y), false},
                    },
                    data, context);
}

// Each round merges only the two leading constants. After the cap of 100 rounds, the first
// constant has absorbed 100 of the others, so it is -101, and 150 - 101 = 49 copies of -1 remain
// before x.
TEST(RuleLoop, StopsAfterAHundredRoundsAtANode) {
    // 150 terms -1 and x: one merge of the two leading constants per round.
    std::vector<Expression> terms(150, n(-1));
    terms.push_back(X);
    Expression tree = sum(terms);
    EXPECT_TRUE(simplify_rules(tree, data, context, Expansion::off));
    std::vector<Expression> left(49, n(-1));
    left.insert(left.begin(), n(-101));
    left.push_back(X);
    // The call still reports a change, even though it stopped before the node was fully
    // simplified.
    EXPECT_EQ(tree, sum(left));
    // The next call goes on from there.
    EXPECT_TRUE(simplify_rules(tree, data, context, Expansion::off));
    // The 49 merges that are left fit inside one call's cap, which leaves -150 + x.
    EXPECT_EQ(tree, add(n(-150), X));
}
