/*
 * Tests prune_unused_variables, which drops every variable the target does not use unless its name
 * is protected. It renumbers what remains in the context, in the variable options, in the given
 * series with their column statistics, and in the target itself. The helper's marked values let
 * each check tell which old column survived. Context::remove_variable is also tested on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "search/settings.hpp"

using namespace evo;
using math::Expression;
using math::Op;
namespace op = math::op;

namespace {

// Variables with the given names in columns 0..n-1; two series whose cell (r, j) holds 10 j + r;
// variable option j carries smooth_amount j.
Settings with_variables(const std::vector<std::string>& names) {
    Settings s;
    const int n = static_cast<int>(names.size());
    for (int j = 0; j < n; ++j) {
        s.context.add_variable(names[static_cast<std::size_t>(j)], j);
        Variable_options o;
        o.smooth_amount = j;
        s.variable_options.push_back(o);
    }
    for (int rows : {3, 2}) {
        // One series has three rows and one has two, so renumbering is checked on series of
        // different lengths.
        math::Data_series series(rows, n);
        for (int j = 0; j < n; ++j)
            for (int r = 0; r < rows; ++r)
                series.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(j)) = 10.0 * j + r;
        series.column_statistics.resize(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) series.column_statistics[static_cast<std::size_t>(j)].mean = j;
        s.working_data.series.push_back(series);
    }
    return s;
}

Expression var(int v) { return Expression(Op::var(v)); }
Expression plus_one(int v) { return Expression(Op(op::ADD), {var(v), Expression(Op::constant(1))}); }

}  // namespace

TEST(VariablePruning, KeepsOnlyWhatTheTargetUses) {
    Settings s = with_variables({"a", "b", "c", "d", "e"});
    Expression target = plus_one(3);
    // The call returns true when something was removed.
    ASSERT_TRUE(s.prune_unused_variables(target, s.working_data.series));
    EXPECT_EQ(s.context.variable_names, (std::vector<std::string>{"d"}));
    EXPECT_EQ(s.context.variable_count, 1);
    EXPECT_EQ(s.context.columns, (std::vector<std::int32_t>{0}));
    ASSERT_EQ(s.variable_options.size(), 1u);
    EXPECT_EQ(s.variable_options[0].smooth_amount, 3.0);
    for (const auto& series : s.working_data.series) {
        ASSERT_EQ(series.column_count(), 1);
        // Old column 3 at row 1 holds 10 × 3 + 1 = 31.
        EXPECT_EQ(series.columns(1, 0), 31.0);
        ASSERT_EQ(series.column_statistics.size(), 1u);
        EXPECT_EQ(series.column_statistics[0].mean, 3.0);
    }
    // var(3) becomes var(0) in the target, and the constant is left as it was.
    EXPECT_EQ(target, plus_one(0));
}

TEST(VariablePruning, ProtectedNamesAndRenumbering) {
    Settings s = with_variables({"power", "x", "Excursion", "POWER", "powers", "Pwr ", "<row>", "y"});
    // The target uses y (7) and x (1); only the protected names stay besides them.
    Expression target(Op(op::MULTIPLY), {var(7), plus_one(1)});
    ASSERT_TRUE(s.prune_unused_variables(target, s.working_data.series));
    // power and Excursion stay although unused, while POWER, powers, "Pwr " and "<row>" go, so a
    // name is kept only with the exact spelling.
    EXPECT_EQ(s.context.variable_names, (std::vector<std::string>{"power", "x", "Excursion", "y"}));
    EXPECT_EQ(s.context.columns, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(target, Expression(Op(op::MULTIPLY), {var(3), plus_one(1)}));
    // Row 0 of old column 7 held 10 × 7 = 70.
    EXPECT_EQ(s.working_data.series[0].columns(0, 3), 70.0);
    // Pruning leaves the equation contexts to the caller.
    EXPECT_TRUE(s.context.equation_contexts.empty());
}

TEST(VariablePruning, NothingToRemove) {
    Settings s = with_variables({"a", "b"});
    Expression both(Op(op::ADD), {var(0), var(1)});
    // When every variable is used, nothing is removed and the call returns false.
    EXPECT_FALSE(s.prune_unused_variables(both, s.working_data.series));
    EXPECT_EQ(s.context.variable_count, 2);
    std::vector<math::Data_series> none;
    Expression constant(Op::constant(2));
    // A constant target with no series also returns false and keeps both variables.
    EXPECT_FALSE(s.prune_unused_variables(constant, none));
    EXPECT_EQ(s.context.variable_count, 2);
}

TEST(VariablePruning, RemoveVariableFromContext) {
    math::Context ctx;
    ctx.add_variable("a", 4);
    ctx.add_variable("b", 1);
    ctx.add_variable("c", 7);
    ctx.equation_contexts.resize(2);
    ctx.remove_variable(0);
    EXPECT_EQ(ctx.variable_names, (std::vector<std::string>{"b", "c"}));
    // Columns 1 and 7 lie above the removed index 0 and drop by one, to 0 and 6.
    EXPECT_EQ(ctx.columns, (std::vector<std::int32_t>{0, 6}));  // entries above the index i move down
    EXPECT_EQ(ctx.variable_count, 2);
    EXPECT_EQ(ctx.column_count(), 8);  // the explicit count stays
    EXPECT_EQ(ctx.equation_contexts.size(), 2u);
}
