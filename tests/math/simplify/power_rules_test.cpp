/*
 * Checks three rewrite groups on absolute values, exponentials and logarithms. The first removes
 * abs around exp and abs and inside cos. The second cancels exp against log and merges products of
 * exponentials, or of powers with one base. The third splits the logarithm of a power, product or
 * quotient. Each case also fixes whether the call reports a change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/simplify/power_rules.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const Expression X = x(0), Y = x(1), Z = x(2);
Expression pw(Expression a, Expression b) { return test_trees::pow(std::move(a), std::move(b)); }
Expression ex(Expression a) { return node(op::EXP, {std::move(a)}); }
Expression lg(Expression a) { return node(op::LOG, {std::move(a)}); }
Expression ab(Expression a) { return node(op::ABS, {std::move(a)}); }
}  // namespace

TEST(PowerRules, AbsoluteValues) {
    // abs is dropped around exp(x) and abs(x) and inside cos, but kept inside sin and around log.
    expect_rewrites(simplify_abs,
                    {
                        {ab(ex(X)), ex(X), true},
                        {ab(ab(X)), ab(X), true},
                        {node(op::COS, {ab(X)}), node(op::COS, {X}), true},
                        {node(op::SIN, {ab(X)}), node(op::SIN, {ab(X)}), false},
                        {ab(lg(X)), ab(lg(X)), false},
                    },
                    data, context);
}

TEST(PowerRules, ExponentialsAndPowers) {
    // exp(k + x) splits off e^k only for a leading real constant in a limited range: 2 and 11.5
    // are split, 12, -11.6 and the integer 2 are not. The constant leaves the sum, so exp(1 + x +
    // y) becomes e*exp(x + y). One call merges only one pair, so exp(x)exp(y)exp(z) gives exp(x +
    // y)*exp(z). A bare x counts as x^1, its real exponent 1.0 added after the other. The merged
    // power takes the first factor's place, ahead of y.
    expect_rewrites(simplify_powers,
                    {
                        {lg(ex(X)), X, true},
                        {ex(lg(X)), X, true},
                        {ex(add(c(2), X)), mul(c(std::exp(2.0)), ex(X)), true},
                        {ex(add(c(11.5), X)), mul(c(std::exp(11.5)), ex(X)), true},
                        {ex(node(op::ADD, {c(1), X, Y})), mul(c(std::exp(1.0)), ex(add(X, Y))), true},
                        {ex(add(c(12), X)), ex(add(c(12), X)), false},
                        {ex(add(c(-11.6), X)), ex(add(c(-11.6), X)), false},
                        {ex(add(n(2), X)), ex(add(n(2), X)), false},
                        {ex(add(X, Y)), ex(add(X, Y)), false},
                        {mul(ex(X), ex(Y)), ex(add(X, Y)), true},
                        {node(op::MULTIPLY, {ex(X), ex(Y), ex(Z)}), mul(ex(add(X, Y)), ex(Z)), true},
                        {mul(pw(X, n(2)), pw(X, n(3))), pw(X, add(n(2), n(3))), true},
                        {node(op::MULTIPLY, {pw(X, n(2)), Y, pw(X, n(3))}), mul(pw(X, add(n(2), n(3))), Y), true},
                        {mul(X, pw(X, n(2))), pw(X, add(n(2), c(1.0))), true},
                        {mul(pw(X, n(2)), pw(Y, n(2))), mul(pw(X, n(2)), pw(Y, n(2))), false},
                        // Nested products are not looked into.
                        {mul(ex(X), mul(Y, ex(Z))), mul(ex(X), mul(Y, ex(Z))), false},
                    },
                    data, context);
}

TEST(PowerRules, Logarithms) {
    // A power keeps its logarithm unsplit when the exponent is an even integer, whether integer or
    // real and positive or negative. The exponents 3, 0.5 and a variable are split. The logarithm
    // of a product or quotient becomes a sum or difference of logarithms, except when a factor is
    // a negative constant in either position. -0.0 does not count as negative and is split off.
    expect_rewrites(simplify_logarithms,
                    {
                        {lg(pw(X, n(2))), lg(pw(X, n(2))), false},
                        {lg(pw(X, c(2.0))), lg(pw(X, c(2.0))), false},
                        {lg(pw(X, c(-4.0))), lg(pw(X, c(-4.0))), false},
                        {lg(pw(X, n(3))), mul(n(3), lg(X)), true},
                        {lg(pw(X, c(0.5))), mul(c(0.5), lg(X)), true},
                        {lg(pw(X, Y)), mul(Y, lg(X)), true},
                        // Beyond the 32-bit range a real exponent is not an integer, even or not.
                        {lg(pw(X, c(4294967296.0))), mul(c(4294967296.0), lg(X)), true},
                        {lg(node(op::MULTIPLY, {X, Y, Z})), node(op::ADD, {lg(X), lg(Y), lg(Z)}), true},
                        {lg(div(X, Y)), sub(lg(X), lg(Y)), true},
                        {lg(mul(c(-2), X)), lg(mul(c(-2), X)), false},
                        {lg(mul(X, n(-2))), lg(mul(X, n(-2))), false},
                        {lg(mul(c(2), X)), add(lg(c(2)), lg(X)), true},
                        {lg(mul(c(-0.0), X)), add(lg(c(-0.0)), lg(X)), true},
                        {lg(add(X, Y)), lg(add(X, Y)), false},
                    },
                    data, context);
}
