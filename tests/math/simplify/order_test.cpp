#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/simplify/order.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
Expression mean(Expression a) { return node(op::MEAN, {std::move(a)}); }
Expression sin_(Expression a) { return node(op::SIN, {std::move(a)}); }

std::vector<Expression> sorted(std::vector<Expression> terms, Expression_order order) {
    Expression sum(Op(op::ADD), std::move(terms));
    sort_terms(sum, order);
    return sum.children;
}
}  // namespace

TEST(CanonicalOrder, SortsTermsOfSums) {
    // 3 + x + 1 + mean(x), once with real and once with integer constants.
    for (const bool real : {true, false}) {
        auto k = [&](int v) { return real ? c(v) : n(v); };
        const std::vector<Expression> terms = {k(3), x(0), k(1), mean(x(0))};
        EXPECT_EQ(sorted(terms, expression_order_normal), (std::vector<Expression>{k(1), k(3), mean(x(0)), x(0)}));
        EXPECT_EQ(sorted(terms, expression_order), (std::vector<Expression>{k(3), k(1), mean(x(0)), x(0)}));
    }
    // Normal order: real constants before integer constants, then by operator id and fields.
    EXPECT_EQ(sorted({x(2), n(-5), x(1), c(7.0), mul(x(0), x(1))}, expression_order_normal),
              (std::vector<Expression>{c(7.0), n(-5), x(1), x(2), mul(x(0), x(1))}));
    // Final order: variables, then negations, infix terms (smaller first) and calls.
    EXPECT_EQ(sorted({sin_(x(0)), mul(x(0), add(x(1), x(2))), neg(x(1)), x(3), mul(x(0), x(1))}, expression_order),
              (std::vector<Expression>{x(3), neg(x(1)), mul(x(0), x(1)), mul(x(0), add(x(1), x(2))), sin_(x(0))}));
    // Ties: the lag of a delay, then the children position by position, the shorter list first;
    // in the final order equal sizes go by operator id, then by children.
    EXPECT_EQ(sorted({mul(x(0), x(2)), with_n(op::DELAY, 2, {x(0)}), mul(x(0), x(1)), node(op::MULTIPLY, {x(0)}),
                      with_n(op::DELAY, 1, {x(0)})},
                     expression_order_normal),
              (std::vector<Expression>{node(op::MULTIPLY, {x(0)}), mul(x(0), x(1)), mul(x(0), x(2)),
                                       with_n(op::DELAY, 1, {x(0)}), with_n(op::DELAY, 2, {x(0)})}));
    EXPECT_EQ(sorted({sin_(x(1)), mul(x(0), x(2)), add(x(0), x(1)), sin_(x(0)), mul(x(0), x(1))}, expression_order),
              (std::vector<Expression>{add(x(0), x(1)), mul(x(0), x(1)), mul(x(0), x(2)), sin_(x(0)), sin_(x(1))}));
}

TEST(CanonicalOrder, NanConstantIsEquivalentToEveryConstant) {
    for (Expression_order order : {expression_order_normal, expression_order}) {
        for (const Expression& k : {c(-1e300), c(0.0), c(nan_)}) {
            EXPECT_FALSE(order(c(nan_), k));
            EXPECT_FALSE(order(k, c(nan_)));
        }
        EXPECT_TRUE(order(c(nan_), x(0)));
        EXPECT_FALSE(order(x(0), c(nan_)));
    }
    // Under the final order an integer and a real constant of one number are equivalent too.
    EXPECT_FALSE(expression_order(n(2), c(2.0)));
    EXPECT_FALSE(expression_order(c(2.0), n(2)));
}

// NaN constants make the orders partial, where the standard sorts may read out of bounds; the
// sort here must stay in bounds, keep every term and leave no adjacent pair out of order.
TEST(CanonicalOrder, SortWithNanConstantsLeavesNoPairOutOfOrder) {
    Rand48 g(7);
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + static_cast<int>(g.next() % 60);
        std::vector<Expression> terms;
        for (int i = 0; i < count; ++i) {
            const std::uint32_t r = g.next() % 10;
            terms.push_back(r < 3 ? c(nan_) : r < 6 ? c(static_cast<double>(g.next() % 7)) : r < 8 ? n(static_cast<int>(g.next() % 5)) : x(static_cast<int>(g.next() % 4)));
        }
        for (Expression_order order : {expression_order_normal, expression_order}) {
            Expression sum(Op(op::ADD), terms);
            sort_terms(sum, order);
            EXPECT_FALSE(children_out_of_order(sum, order));
            ASSERT_EQ(sum.children.size(), terms.size());
            for (const Expression& t : terms)
                EXPECT_EQ(std::count(sum.children.begin(), sum.children.end(), t),
                          std::count(terms.begin(), terms.end(), t));
        }
    }
}

TEST(CanonicalOrder, OnlySumsAndProductsOutOfOrderAreSorted) {
    Expression in_order = add(c(1.0), x(0));
    EXPECT_FALSE(sort_terms(in_order, expression_order_normal));
    Expression quotient = div(x(0), c(1.0));
    EXPECT_FALSE(sort_terms(quotient, expression_order_normal));
    EXPECT_EQ(quotient, div(x(0), c(1.0)));
    Expression product = mul(x(0), c(1.0));
    EXPECT_TRUE(sort_terms(product, expression_order_normal));
    EXPECT_EQ(product, mul(c(1.0), x(0)));
}
