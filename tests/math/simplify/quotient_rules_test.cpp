/*
 * Checks two quotient rule families through expect_rewrites. simplify_division moves a quotient
 * out of a product and flattens nested quotients. simplify_quotients cancels parts that the
 * numerator and the denominator share. Each row gives a tree, the tree expected after one call and
 * whether that call must report a change, so a row that stays the same also asserts that the
 * family returns false.
 */
#include <gtest/gtest.h>

#include <limits>

#include "math/simplify/quotient_rules.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
// An empty data set is enough here, since every row is decided from the shape of the tree alone.
const Data_set data;
const Context context = named_variables();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
// Variables 0 to 4, which print as x, y, z, u and v through the named context.
const Expression X = x(0), Y = x(1), Z = x(2), A = x(3), B = x(4);
Expression pw(Expression a, Expression b) { return test_trees::pow(std::move(a), std::move(b)); }
}  // namespace

// Multiplications and divisions are rearranged so that one division ends up outermost. Sums are
// never entered.
TEST(QuotientRules, DivisionsMoveOutward) {
    // Rows 1 to 3 pull a quotient out of a product of two or three factors, keeping the other
    // factors in their order. Rows 5 and 6 turn a quotient in the denominator into a product with
    // the flipped quotient, and a quotient in the numerator into a product in the denominator. An
    // integer quotient that is already outermost, a plain quotient and a sum are left alone.
    expect_rewrites(simplify_division,
                    {
                        {mul(X, div(Y, Z)), div(mul(X, Y), Z), true},
                        {mul(c(2), div(Y, Z)), div(mul(c(2), Y), Z), true},
                        {node(op::MULTIPLY, {X, div(Y, Z), A}), div(node(op::MULTIPLY, {X, Y, A}), Z), true},
                        // A row-invariant quotient in a product that is not stays for folding.
                        {mul(X, div(n(1), n(3))), mul(X, div(n(1), n(3))), false},
                        {div(X, div(Y, Z)), mul(X, div(Z, Y)), true},
                        {div(div(X, Y), Z), div(X, mul(Y, Z)), true},
                        {div(div(n(1), n(3)), X), div(div(n(1), n(3)), X), false},
                        {div(X, Y), div(X, Y), false},
                        {add(X, div(Y, Z)), add(X, div(Y, Z)), false},
                    },
                    data, context);
}

// The cancelled parts are found by comparing the trees, not their values, so NaN/NaN and 0/0 still
// become 1.
TEST(QuotientRules, SharedPartsCancel) {
    const Expression one = c(1.0);
    // Powers of the same base keep the base and get the exponent difference as an unevaluated
    // subtraction, for example x^3/x becomes x^(3 - 1). A factor shared by two products is
    // replaced by the constant 1 on both sides, and later passes are left to remove it. Different
    // bases, products with nothing in common and a divide node with three children are not
    // touched.
    expect_rewrites(simplify_quotients,
                    {
                        {div(X, X), one, true},
                        {div(c(nan_), c(nan_)), one, true},
                        {div(n(0), n(0)), one, true},
                        {div(pw(X, n(3)), X), pw(X, sub(n(3), one)), true},
                        {div(X, pw(X, n(2))), pw(X, sub(one, n(2))), true},
                        {div(pw(X, A), pw(X, B)), pw(X, sub(A, B)), true},
                        {div(pw(X, A), pw(Y, B)), div(pw(X, A), pw(Y, B)), false},
                        {div(X, mul(X, Y)), div(one, mul(one, Y)), true},
                        {div(mul(X, Y), X), div(mul(one, Y), one), true},
                        {div(mul(X, Y), mul(Z, X)), div(mul(one, Y), mul(Z, one)), true},
                        {mul(X, div(Y, X)), mul(one, div(Y, one)), true},
                        // A factor that is already the constant 1 is not cancelled again.
                        {div(n(1), mul(n(1), Y)), div(n(1), mul(n(1), Y)), false},
                        {mul(n(1), div(Y, n(1))), mul(n(1), div(Y, n(1))), false},
                        {div(mul(X, Y), mul(Z, A)), div(mul(X, Y), mul(Z, A)), false},
                        {node(op::DIVIDE, {X, X, Y}), node(op::DIVIDE, {X, X, Y}), false},
                    },
                    data, context);
}
