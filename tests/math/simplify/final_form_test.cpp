/*
 * Checks the presentation rewrites. A single call turns added negative terms into subtraction,
 * merges quotients that share a denominator, and turns a leading -1 factor into a negation. The
 * rule loop applies these over the whole tree and puts terms in presentation order. A merged
 * numerator is also checked to come out simplified without having its products expanded.
 */
#include <gtest/gtest.h>

#include <climits>

#include "math/simplify/final_form.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const Expression X = x(0), Y = x(1), Z = x(2), A = x(3), B = x(4);
Expression sum(std::vector<Expression> terms) { return node(op::ADD, std::move(terms)); }
Expression product(std::vector<Expression> factors) { return node(op::MULTIPLY, std::move(factors)); }
Expression difference(std::vector<Expression> terms) { return node(op::SUBTRACT, std::move(terms)); }
Expression sin_of(Expression a) { return node(op::SIN, {std::move(a)}); }
}  // namespace

TEST(FinalForm, OneRewriteOfTheNode) {
    // A sum of only negations keeps its first term and subtracts the rest. With mixed signs the
    // positive terms are gathered into one leading sum, so x0 - x1 + x2 - 2.5 becomes (x0 + x2) -
    // x1 - 2.5. -0.0 is not taken as negative. Adding INT_MIN is expected to become subtracting
    // INT_MAX - 1. Merged quotients take the first quotient's place. Only a leading -1 becomes a
    // negation, so -2*x and x*(-1) stay as they are.
    expect_rewrites(simplify_final_form,
                    {
                        {add(X, mul(c(-1.0), Y)), sub(X, Y), true},
                        {add(X, mul(c(-2.0), Y)), sub(X, mul(c(2.0), Y)), true},
                        {add(X, n(-3)), sub(X, n(3)), true},
                        {add(X, c(-0.0)), add(X, c(-0.0)), false},
                        {add(X, Y), add(X, Y), false},
                        {sum({neg(A), neg(B), neg(Z)}), difference({neg(A), B, Z}), true},
                        {sum({X, mul(n(-1), Y), Z, c(-2.5)}), difference({add(X, Z), Y, c(2.5)}), true},
                        {add(X, product({c(-1.0), Y, Z})), sub(X, mul(Y, Z)), true},
                        {add(X, n(INT_MIN)), sub(X, n(INT_MAX - 1)), true},
                        {add(div(A, Z), div(B, Z)), div(add(A, B), Z), true},
                        {sum({X, div(A, Z), Y, div(B, Z)}), sum({X, div(add(A, B), Z), Y}), true},
                        {add(div(A, Z), div(B, Y)), add(div(A, Z), div(B, Y)), false},
                        {mul(c(-1.0), X), neg(X), true},
                        {product({c(-1.0), X, Y}), neg(mul(X, Y)), true},
                        {mul(n(-1), X), neg(X), true},
                        {mul(c(-2.0), X), mul(c(-2.0), X), false},
                        {mul(X, c(-1.0)), mul(X, c(-1.0)), false},
                        {neg(X), neg(X), false},
                    },
                    data, context);
}

TEST(FinalForm, WholeTreeInPresentationOrder) {
    // In x0 + (-1)*x1 + 2.0 the sort puts 2.0 first, giving (2 + x0) - x1. In ((-1)*x0)*x1 the
    // inner product becomes -x0, and the variable x1 then sorts ahead of the negation.
    expect_rewrites(simplify_final_rules,
                    {
                        // Terms sorted first: constants (largest first), then variables.
                        {sum({X, mul(c(-1.0), Y), c(2.0)}), sub(add(c(2.0), X), Y), true},
                        {mul(mul(c(-1.0), X), Y), mul(Y, neg(X)), true},
                        {sin_of(add(mul(c(-3.0), Y), X)), sin_of(sub(X, mul(c(3.0), Y))), true},
                        {sub(X, Y), sub(X, Y), false},
                    },
                    data, context);
}

TEST(FinalForm, MergedNumeratorIsSimplifiedWithoutExpanding) {
    // x0/x3 + (x1*(x2 + x0))/x3: the numerator x0 + x1*(x2 + x0) goes through the rule loop with
    // expansion off, so it keeps its product of a sum (7 nodes, the sum's terms put in order)
    // rather than becoming x0 + x1*x2 + x1*x0.
    Expression e = add(div(X, A), div(mul(Y, add(Z, X)), A));
    EXPECT_TRUE(simplify_final_form(e, data, context));
    EXPECT_EQ(e, div(add(X, mul(Y, add(X, Z))), A)) << text(e, context);
    // Checked before the numerator is read through children[0].
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(e.children[0].node_count(), 7u);
}
