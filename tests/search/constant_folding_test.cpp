#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "math/eval/value_cache.hpp"
#include "math/model/expression_parse.hpp"
#include "math/simplify/constant_folding.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"
#include "search/settings.hpp"

using evo::Settings;
using namespace math;
using namespace math::test_trees;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const Expression X = x(0), Y = x(1), Z = x(2);
Expression mean(Expression a) { return node(op::MEAN, {std::move(a)}); }

// A prepared search record: variables x, y, z over 40 rows with x = r, y = r * r, z = 2 - r,
// and the target y = f0(x, z).
class ConstantFolding : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"x", "y", "z"}) s.context.add_variable(name, s.context.variable_count);
        s.variable_options.resize(3);
        Data_series d(40, 3);
        for (int r = 0; r < 40; ++r) {
            d.columns(static_cast<std::size_t>(r), 0) = r;
            d.columns(static_cast<std::size_t>(r), 1) = double(r) * r;
            d.columns(static_cast<std::size_t>(r), 2) = 2 - r;
        }
        s.raw_data.series.push_back(d);
        Expression target;
        ASSERT_EQ(parse_expression("y = f0(x, z)", s.context, target), -1);
        ASSERT_EQ(s.set_target(target), "");
        s.prepare_data(evo::Cleaning::run);
        ASSERT_FALSE(s.working_data.series.empty());
        ASSERT_FALSE(s.working_data.hash.empty());  // folded aggregates are cached by the data's hash
    }

    // The search's own context with the given allowed operators (empty: every id).
    Context allowing(std::vector<op::OP_ID> ids) const {
        Context context = s.context;
        context.allowed_ops = std::move(ids);
        return context;
    }

    // Mean of a column of the working data, summed plainly (the columns hold small integers).
    double column_mean(int v) const {
        const Data_series& d = s.working_data.series[0];
        double sum = 0.0;
        for (int r = 0; r < d.row_count(); ++r) sum += d.value(r, v);
        return sum / d.row_count();
    }

    Settings s;
};
}  // namespace

TEST_F(ConstantFolding, EveryIdAllowed) {
    const double mx = column_mean(0), mz = column_mean(2);
    ASSERT_EQ(mx, 19.5);
    expect_rewrites(simplify_constants,
                    {
                        {c(2.0), c(2.0), false},
                        {n(3), n(3), false},
                        {X, X, false},
                        {mean(X), c(mx), true},
                        {add(c(1.0), mean(X)), c(1.0 + mx), true},
                        {node(op::SIN, {c(0.5)}), c(std::sin(0.5)), true},
                        // Non-finite folds are refused; only the merge of two constants stores them.
                        {div(c(1.0), c(0.0)), div(c(1.0), c(0.0)), false},
                        {add(c(1e308), c(1e308)), c(inf), true},
                        {add(c(nan_), c(1.0)), c(nan_), true},
                        // An equation call cannot be evaluated while folding.
                        {mean(call(0, {X, Z})), mean(call(0, {X, Z})), false},
                        // Integer constants alone fold to an integer constant when the value is one.
                        {add(n(2), n(3)), n(5), true},
                        {mul(c(2.5), n(2)), c(5.0), true},
                        {div(n(7), n(2)), div(n(7), n(2)), false},
                        {div(n(6), n(2)), n(3), true},
                        // Out of the 32-bit range is not an integer: refused, then merged wrapping.
                        {add(n(INT_MIN), n(-1)), n(INT_MAX), true},
                        {node(op::MULTIPLY, {n(65536), n(65536), X}), mul(n(0), X), true},
                        {node(op::ADD, {c(1.0), c(2.0), X}), add(c(3.0), X), true},
                        // Divisions by what does not depend on the row.
                        {div(X, c(4.0)), mul(c(0.25), X), true},
                        {div(X, c(0.0)), mul(div(c(1.0), c(0.0)), X), true},
                        {div(X, n(2)), mul(div(c(1.0), n(2)), X), true},
                        {div(X, mean(Z)), mul(div(c(1.0), mean(Z)), X), true},
                        {div(X, c(1.0)), div(X, c(1.0)), false},
                        {div(X, mul(c(3.0), Y)), div(mul(c(1.0 / 3.0), X), Y), true},
                        {div(X, node(op::MULTIPLY, {n(3), Y, Z})), div(mul(div(c(1.0), n(3)), X), mul(Y, Z)), true},
                        {div(X, mul(Y, c(3.0))), div(X, mul(Y, c(3.0))), false},
                        // The two leading row-invariant terms of a longer sum become one term.
                        {node(op::ADD, {c(2.0), mean(Z), X}), add(add(c(2.0), mean(Z)), X), true},
                        {add(mean(Z), X), add(mean(Z), X), false},
                        // Integer constants with no real one ask for an integer: -15.5 is none.
                        {add(n(2), mean(Z)), add(n(2), mean(Z)), false},
                    },
                    s.working_data, allowing({}));
    // The grouped term folds on a later call.
    Expression grouped = add(c(2.0), mean(Z));
    EXPECT_TRUE(simplify_constants(grouped, s.working_data, allowing({})));
    EXPECT_EQ(grouped, c(2.0 + mz));
}

TEST_F(ConstantFolding, AllowedConstantsChooseTheKind) {
    using op::CONSTANT;
    using op::INTEGER;
    const struct {
        std::vector<op::OP_ID> allowed;
        Rewrite_case rewrite;
    } cases[] = {
        {{CONSTANT, INTEGER}, {add(n(2), n(3)), n(5), true}},
        {{CONSTANT, INTEGER}, {add(n(2), c(3.0)), c(5.0), true}},
        {{CONSTANT}, {add(n(2), n(3)), c(5.0), true}},
        {{op::ADD}, {add(n(2), n(3)), c(5.0), true}},
        {{INTEGER}, {div(n(6), c(2.0)), n(3), true}},
        {{INTEGER}, {node(op::SIN, {n(1)}), node(op::SIN, {n(1)}), false}},
        {{INTEGER}, {mean(X), mean(X), false}},  // 19.5
        {{INTEGER, op::ADD}, {div(c(3e9), n(1)), div(c(3e9), n(1)), false}},
    };
    for (const auto& k : cases) expect_rewrites(simplify_constants, {k.rewrite}, s.working_data, allowing(k.allowed));
}

TEST_F(ConstantFolding, AggregatesComeFromTheValueCaches) {
    const Context context = allowing({});
    Value_cache& means = row_cache_set().mean;
    Expression first = mean(mul(X, Z));
    ASSERT_TRUE(simplify_constants(first, s.working_data, context));
    const auto hits = means.hits_locked(), misses = means.misses_locked();
    Expression second = mean(mul(X, Z));
    ASSERT_TRUE(simplify_constants(second, s.working_data, context));
    EXPECT_EQ(first, second);
    EXPECT_EQ(means.hits_locked(), hits + 1);
    EXPECT_EQ(means.misses_locked(), misses);
}
