/*
 * Checks the expansion rewrite, which multiplies a sum out over the other factors of a product and
 * splits a quotient of a sum over its denominator. Each case gives a tree, the tree expected after
 * one call and whether the call should report a change. The helpers build sums, products and a
 * fixed 10-node factor so that the size limit can be tested at exact node counts.
 */
#include <gtest/gtest.h>

#include "math/simplify/expansion.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const Expression X = x(0), Y = x(1), Z = x(2), U = x(3), V = x(4), W = x(5);
Expression sum(std::vector<Expression> terms) { return node(op::ADD, std::move(terms)); }
Expression product(std::vector<Expression> factors) { return node(op::MULTIPLY, std::move(factors)); }
Expression mean(Expression a) { return node(op::MEAN, {std::move(a)}); }

// A sum of `terms` variables.
Expression variables_sum(int terms) {
    std::vector<Expression> t;
    // k % 6 cycles through x0..x5, so a sum of 100 terms repeats each variable. The sum has 1 +
    // terms nodes either way.
    for (int k = 0; k < terms; ++k) t.push_back(x(k % 6));
    return sum(std::move(t));
}
// A factor of exactly 10 nodes: sin(sin(...(x))).
Expression ten_nodes() {
    Expression f = X;
    // One variable leaf under nine SIN nodes gives the 10 nodes that the size assertion below
    // checks.
    for (int k = 0; k < 9; ++k) f = node(op::SIN, {f});
    return f;
}
}  // namespace

TEST(Expansion, ProductsAndQuotientsMultipliedOut) {
    const Expression f = ten_nodes();
    ASSERT_EQ(f.size(), 10u);
    // In 2*x0*(x1 + x2) only the constant 2 goes into the sum, while x0 stays a separate factor. A
    // sum holding mean(x3) is not multiplied out. With three terms the expanded sum has 3*(1 + 1 +
    // 10) + 1 = 37 nodes. A denominator that is a sum of quotients is cleared by the inner
    // denominator, but a quotient over the real constant 1 blocks the rewrite.
    expect_rewrites(simplify_expand,
                    {
                        {mul(add(X, Y), Z), add(mul(X, Z), mul(Y, Z)), true},
                        {mul(Z, add(X, Y)), add(mul(X, Z), mul(Y, Z)), true},
                        {product({c(2), X, add(Y, Z)}), mul(X, add(mul(Y, c(2)), mul(Z, c(2)))), true},
                        {mul(add(X, Y), add(U, V)), add(mul(X, add(U, V)), mul(Y, add(U, V))), true},
                        {mul(add(c(2), mean(U)), X), mul(add(c(2), mean(U)), X), false},
                        {mul(add(X, Y), add(c(2), c(3))), add(mul(X, add(c(2), c(3))), mul(Y, add(c(2), c(3)))), true},
                        // The size limit: 101 + 99 * 10 nodes is too many, 4 + 2 * 10 is not.
                        {mul(variables_sum(100), f), mul(variables_sum(100), f), false},
                        {mul(variables_sum(3), f), sum({mul(X, f), mul(Y, f), mul(Z, f)}), true},
                        // A product of one factor has no other factor to multiply in.
                        {product({add(X, Y)}), product({add(X, Y)}), false},
                        {div(add(X, Y), Z), add(div(X, Z), div(Y, Z)), true},
                        {div(Z, add(div(X, Y), W)), div(mul(Z, Y), add(X, mul(W, Y))), true},
                        {div(Z, add(div(X, Y), div(W, Y))), div(mul(Z, Y), add(X, W)), true},
                        {div(Z, add(div(X, c(1)), W)), div(Z, add(div(X, c(1)), W)), false},
                        {div(Z, add(div(X, n(1)), div(W, Y))), div(mul(Z, Y), add(mul(div(X, n(1)), Y), W)), true},
                        {div(mul(X, Y), Z), div(mul(X, Y), Z), false},
                        {add(X, mul(Y, add(Z, U))), add(X, mul(Y, add(Z, U))), false},
                    },
                    data, context);
}
