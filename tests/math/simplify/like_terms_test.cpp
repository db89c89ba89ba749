/*
 * Checks two rewrites on sums. Cancelling folds fractions of integer constants, and sums of an
 * integer with such fractions, into one fraction. Collecting gathers terms that differ only in a
 * constant coefficient into one term over the sum of their coefficients. The last cases pin how
 * results at the 32-bit extremes are stored.
 */
#include <gtest/gtest.h>

#include <climits>

#include "math/simplify/like_terms.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const Expression X = x(0), Y = x(1), Z = x(2);
Expression sum(std::vector<Expression> terms) { return node(op::ADD, std::move(terms)); }
Expression product(std::vector<Expression> factors) { return node(op::MULTIPLY, std::move(factors)); }
// p/q of integer constants.
Expression fraction(int p, int q) { return div(n(p), n(q)); }
}  // namespace

// Traces of the extreme cases, using a/b + c/d = (a*d + c*b)/(b*d). For -65536/3 + 1/32768 the
// product -65536*32768 is stored as 0, leaving 3 over 3*32768 = 98304. For 1/65536 + 1/32768 the
// denominator 65536*32768 wraps and is stored as 0, giving 98304/0. For (INT_MAX - 1) + 1/1 the
// numerator reaches INT_MAX and is stored as 0.
TEST(LikeTerms, FractionsOfIntegerConstants) {
    // One call makes one step: 3/-6 only moves the sign, leaving -3/6 unreduced. 4/6 is divided by
    // gcd 2, and INT_MIN/4 is divided by 4 to give -2^29/1. A real numerator or a three-operand
    // division is not folded. Sums go over a common denominator: 2 + 1/3 = (2*3 + 1)/3 = 7/3, and
    // 1/2 + 1/3 = (3 + 2)/6.
    expect_rewrites(simplify_cancel,
                    {
                        {fraction(3, -6), fraction(-3, 6), true},
                        {fraction(4, 6), fraction(2, 3), true},
                        {fraction(0, 5), fraction(0, 1), true},
                        {fraction(5, 0), fraction(1, 0), true},
                        {fraction(0, 0), fraction(0, 0), false},
                        {fraction(1, 6), fraction(1, 6), false},
                        {fraction(6, 1), fraction(6, 1), false},
                        {fraction(2, 3), fraction(2, 3), false},
                        // The negation of -2^31 does not fit and gives 2^31 - 2.
                        {fraction(INT_MIN, -2), fraction(INT_MAX - 1, 2), true},
                        // |-2^31| is exact in the gcd.
                        {fraction(INT_MIN, 4), fraction(-(1 << 29), 1), true},
                        {fraction(INT_MIN, 0), fraction(-1, 0), true},
                        {div(c(4.0), n(6)), div(c(4.0), n(6)), false},
                        {node(op::DIVIDE, {n(4), n(6), n(2)}), node(op::DIVIDE, {n(4), n(6), n(2)}), false},
                        // Sums of an integer constant and fractions.
                        {add(n(2), fraction(1, 3)), fraction(7, 3), true},
                        {add(fraction(1, 3), n(2)), fraction(7, 3), true},
                        {add(fraction(1, 3), fraction(1, 3)), fraction(2, 3), true},
                        {add(fraction(1, 2), fraction(1, 3)), fraction(5, 6), true},
                        {sum({fraction(1, 2), fraction(1, 3), X}), add(fraction(5, 6), X), true},
                        {add(n(2), div(n(1), X)), add(n(2), div(n(1), X)), false},
                        {add(n(2), n(3)), add(n(2), n(3)), false},
                        {add(X, fraction(1, 3)), add(X, fraction(1, 3)), false},
                        // Results on either 32-bit extreme are stored as 0: products over the common
                        // denominator (-65536 * 32768 = -2^31; 65536 * 32768 wraps to -2^31), and sums.
                        {add(fraction(-65536, 3), fraction(1, 32768)), fraction(3, 98304), true},
                        {add(fraction(1, 65536), fraction(1, 32768)), fraction(98304, 0), true},
                        {add(n(INT_MAX - 1), fraction(1, 1)), fraction(0, 1), true},
                        {add(n(-65536), fraction(0, 32768)), fraction(0, 32768), true},
                    },
                    data, context);
}

TEST(LikeTerms, CollectedOverTheirCoefficients) {
    // Coefficients are summed but not evaluated, so 2 + 3 stays add(2, 3). A bare term counts with
    // real coefficient 1.0, which is placed after the explicit one, and two bare copies become
    // 2.0*x. The collected term sits where the first x0 stood in x0 + x1 + x0, but after x1 in x0
    // + x1 + 2*x0. Quotients collect only over a shared variable denominator with constant
    // numerators. x0*x1 + x2*x1 is left alone.
    expect_rewrites(simplify_collect,
                    {
                        {add(mul(n(2), X), mul(n(3), X)), mul(add(n(2), n(3)), X), true},
                        {add(product({n(2), X, Y}), product({n(3), X, Y})), product({add(n(2), n(3)), X, Y}), true},
                        {add(mul(n(2), X), X), mul(add(n(2), c(1.0)), X), true},
                        {add(X, mul(n(2), X)), mul(add(n(2), c(1.0)), X), true},
                        {sum({X, Y, mul(n(2), X)}), add(Y, mul(add(n(2), c(1.0)), X)), true},
                        {add(X, X), mul(c(2.0), X), true},
                        {sum({X, Y, X}), add(mul(c(2.0), X), Y), true},
                        {add(div(n(2), X), div(n(3), X)), div(add(n(2), n(3)), X), true},
                        {add(div(X, Y), div(Z, Y)), add(div(X, Y), div(Z, Y)), false},
                        {add(div(n(2), n(3)), div(n(5), n(3))), add(div(n(2), n(3)), div(n(5), n(3))), false},
                        {add(mul(n(2), X), mul(n(3), Y)), add(mul(n(2), X), mul(n(3), Y)), false},
                        {add(mul(X, Y), mul(Z, Y)), add(mul(X, Y), mul(Z, Y)), false},
                        {mul(X, X), mul(X, X), false},
                    },
                    data, context);
}
