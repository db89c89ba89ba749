/*
 * Tests the row-level evaluators of Expression and the Context helpers. The evaluators are
 * evaluate_row (with a row delay and an optional solution), evaluate_at, and evaluate_scalar
 * (which runs equation calls). The Fixture builds one series where column j at row r holds 10 * j
 * + r and binds variable j to column j. solution_of compiles trees into equations, each with its
 * own sub-context. Cases cover rows and variables outside the data, delays at the int limits, left
 * folds of n-ary nodes, malformed nodes, ROW_COUNT with history rows, argument passing into calls,
 * argument array sizing and broken register code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Each inner vector becomes one column, copied into a 64-byte-aligned vector.
Data_series series_of(const std::vector<std::vector<double>>& columns) {
    Data_series s;
    for (const auto& col : columns) {
        kx::aligned_vector<double, 64, 1> v(col.size());
        for (std::size_t i = 0; i < col.size(); ++i) v[i] = col[i];
        s.columns.add_column(std::move(v));
    }
    return s;
}

// Column j of the series holds 10 * j + row at rows 0 .. 4.
struct Fixture {
    Data_set data;
    Context context;
    // With the default of 4 columns by 5 rows, x1 at row 2 reads 12 and x3 at row 2 reads 32.
    explicit Fixture(int columns = 4, int rows = 5) {
        std::vector<std::vector<double>> cols(static_cast<std::size_t>(columns));
        for (int j = 0; j < columns; ++j)
            for (int r = 0; r < rows; ++r) cols[static_cast<std::size_t>(j)].push_back(10.0 * j + r);
        data.series.push_back(series_of(cols));
        for (int j = 0; j < columns; ++j) context.add_variable("x" + std::to_string(j), j);
    }
    // Reads at row r - delay. Row 4 with delay 2 reads row 2, which holds 12; row 0 with delay 1
    // would read row -1 and gives NaN.
    double row(const Expression& e, int r, int delay = 0, const evo::Solution* s = nullptr) const {
        return e.evaluate_row(data, 0, r, Row_ref{&data.series[0], r}, context, s, delay);
    }
    // Has no solution argument, so a call evaluated here yields NaN, as the RegisterCall tests
    // expect.
    double at(const Expression& e, int r) const {
        return e.evaluate_at(data, 0, r, Row_ref{&data.series[0], r}, context);
    }
    // Evaluates with solution s, so call nodes run that solution's equations.
    double scalar(const Expression& e, int r, const evo::Solution& s) const {
        return e.evaluate_scalar(data, 0, r, Row_ref{&data.series[0], r}, context, s);
    }
};

// NaN is expected as any NaN; every other value must match exactly, with no tolerance.
void expect_value(double got, double expected, const std::string& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else
        EXPECT_EQ(got, expected) << what;
}

// A solution over the fixture's context, with one sub-context per equation.
evo::Solution solution_of(Context& context, const std::vector<Expression>& trees, int variables = 4) {
    // Clears the existing sub-contexts first, so each call replaces the previous solution's set.
    // Equation i gets a sub-context with the given variable count, and equation_count matches the
    // number of trees.
    evo::Solution s;
    context.equation_contexts.clear();
    for (const auto& t : trees) {
        s.equations.push_back(equation(t));
        Context sub;
        sub.variable_count = variables;
        context.equation_contexts.push_back(sub);
    }
    context.equation_count = static_cast<int>(trees.size());
    return s;
}
}  // namespace

TEST(RowEvaluator, DataAccessRuleAndDelayOffset) {
    Fixture f(4, 5);
    struct Case {
        int variable, row, delay;
        double expected;
    };
    // For example, variable 4 does not exist among 4 columns, row 5 is past the end, and row 4
    // with delay -1 reads row 5; each of these gives NaN.
    for (const Case& k : std::vector<Case>{
             {1, 2, 0, 12}, {1, 0, 1, nan_}, {1, 4, 0, 14}, {1, 4, -1, nan_}, {1, 4, 2, 12}, {4, 2, 0, nan_},
             {-1, 2, 0, nan_}, {0, 5, 0, nan_}, {0, -1, 0, nan_},
             // Offsets at the ends of the int range must not wrap into a valid row.
             {0, 2, std::numeric_limits<int>::min(), nan_}, {0, 2, std::numeric_limits<int>::max(), nan_}}) {
        expect_value(f.row(x(k.variable), k.row, k.delay), k.expected,
                     "x" + std::to_string(k.variable) + " row " + std::to_string(k.row) + " delay " +
                         std::to_string(k.delay));
    }
    // With no columns at all, x0 is bound to a column that does not exist, so both evaluators give
    // NaN.
    Fixture empty(0, 0);
    empty.context.add_variable("x0", 0);
    EXPECT_TRUE(std::isnan(empty.row(x(0), 0)));
    EXPECT_TRUE(std::isnan(empty.at(x(0), 0)));
}

TEST(RowEvaluator, PointwiseFoldAndMalformedNodesOnEveryEntry) {
    Fixture f;
    evo::Solution none;
    // The next nodes are built by hand to be malformed: a SIN with no argument, constants carrying
    // children, and an IF with only two children.
    Expression sin_leaf = node(op::SIN);
    Expression constant_with_child = c(3.0);
    constant_with_child.children.push_back(c(1.0));
    Expression constant_with_two = c(3.0);
    constant_with_two.children = {c(1.0), c(2.0)};
    Expression if_two = node(op::IF, {c(1), c(2)});
    struct Case {
        const char* what;
        Expression e;
        double expected;
    };
    // N-ary nodes fold from the left: 10 - 3 - 2 = 5, 8 / 2 / 2 = 2, and (2 ^ 3) ^ 2 = 64. At row
    // 1, x1 * x2 reads 11 * 21.
    const std::vector<Case> cases{
        {"10 - 3 - 2", node(op::SUBTRACT, {c(10), c(3), c(2)}), 5},
        {"8 / 2 / 2", node(op::DIVIDE, {c(8), c(2), c(2)}), 2},
        {"(2 ^ 3) ^ 2", node(op::POW, {c(2), c(3), c(2)}), 64},
        {"equal(equal(2, 2), 1)", node(op::EQUATION_EQUAL, {c(2), c(2), c(1)}), 1},
        {"1 + 2 + 3 + 4", node(op::ADD, {c(1), c(2), c(3), c(4)}), 10},
        {"x1 * x2 at row 1", node(op::MULTIPLY, {x(1), x(2)}), 11 * 21},
        {"sin without argument", sin_leaf, nan_},
        {"if with two children", if_two, nan_},
        {"constant with one child", constant_with_child, nan_},
        {"constant with two children", constant_with_two, nan_},
        {"constant", c(2.5), 2.5},
        {"D", node(op::D, {x(0)}), nan_},
        {"id 83", node(83), nan_},
        {"id -1", node(-1), nan_},
    };
    // All three evaluators must agree on every case, including the NaN ones.
    for (const Case& k : cases) {
        expect_value(f.row(k.e, 1), k.expected, std::string("row: ") + k.what);
        expect_value(f.at(k.e, 1), k.expected, std::string("at: ") + k.what);
        expect_value(f.scalar(k.e, 1, none), k.expected, std::string("scalar: ") + k.what);
    }
}

TEST(RowEvaluator, RowCountLeavesHistoryRowsOut) {
    Data_set data;
    data.series.push_back(series_of({std::vector<double>(10, 1.0)}));
    data.series.push_back(series_of({std::vector<double>(3, 1.0)}));
    Context context;
    context.add_variable("x0", 0);
    const Expression n = node(op::ROW_COUNT);
    // The series have 10 and 3 rows. History is taken off each series and floored at zero: 5 gives
    // 5 + 0 = 5, and 3 gives 7 + 0 = 7. Zero or negative history leaves all 13 rows.
    for (auto [history, expected] : std::vector<std::pair<int, double>>{{5, 5}, {-2, 13}, {0, 13}, {3, 7}}) {
        context.history_rows = history;
        const Row_ref ref{&data.series[0], 0};
        EXPECT_EQ(n.evaluate_row(data, 0, 0, ref, context, nullptr, 0), expected) << history;
        // Asking from series 1 gives the same count, so the count covers the whole data set.
        EXPECT_EQ(n.evaluate_at(data, 1, 0, ref, context), expected) << history;
    }
}

TEST(RowEvaluator, ContextHelpers) {
    Context context;
    context.columns = {4, 9, 2};
    // Columns {4, 9, 2} give 10, not their sum of 15.
    EXPECT_EQ(context.column_count(), 10);
    context.columns.clear();
    EXPECT_EQ(context.column_count(), 0);
    EXPECT_EQ(context.variable_names_key(), "");
    context.variable_names = {"x", "y", "z"};
    EXPECT_EQ(context.variable_names_key(), "x;y;z");

    Context sub;
    sub.columns = {7};
    sub.history_rows = 3;
    sub.explicit_column_count = 8;
    sub.weights.assign(op::OP_COUNT, 2.0);
    sub.allowed_ops = {op::ADD};
    sub.variable_count = 99;
    context.equation_contexts = {sub};
    context.equation_count = 1;
    context.variable_count = 3;
    // The copy takes columns, history, the explicit column count, weights and allowed ops from
    // sub. The variable count of 3 and the variable names come from the parent, not from sub's 99.
    const Context e = context.equation_context(0);
    EXPECT_EQ(e.columns, sub.columns);
    EXPECT_EQ(e.history_rows, 3);
    EXPECT_EQ(e.column_count(), 8);
    EXPECT_EQ(e.weights, sub.weights);
    EXPECT_EQ(e.allowed_ops, sub.allowed_ops);
    EXPECT_EQ(e.variable_count, 3);
    EXPECT_EQ(e.variable_names, context.variable_names);
    EXPECT_EQ(e.equation_contexts.size(), 1u);
}

TEST(RegisterCall, ArgumentsAndVariables) {
    Fixture f;
    // Equation 0: x0 * x1 + x2; equation 1: x3.
    evo::Solution s = solution_of(f.context, {node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), x(2)}), x(3)});
    // At row 2, x3 reads 32, so f_0(x3, 5, 1) = 32 * 5 + 1.
    const int r = 2;
    struct Case {
        const char* what;
        Expression e;
        double expected;
    };
    const std::vector<Case> cases{
        {"f_0(x3, 5, 1)", call(0, {x(3), c(5), c(1)}), 32 * 5 + 1},
        // Variable 2 of the callee reads NaN: the call has only two arguments.
        {"f_0(x3, 5)", call(0, {x(3), c(5)}), nan_},
        {"f_1(7) reads variable 3 that the call does not pass", call(1, {c(7)}), nan_},
        {"f_1(1, 2, 3, 4)", call(1, {c(1), c(2), c(3), c(4)}), 4},
        {"f_2 names no equation", call(2, {c(1)}), nan_},
        {"f_-1", call(-1, {c(1)}), nan_},
        {"call inside arithmetic", node(op::ADD, {call(1, {c(1), c(2), c(3), c(4)}), c(1)}), 5},
    };
    for (const Case& k : cases) {
        expect_value(f.scalar(k.e, r, s), k.expected, k.what);
        // evaluate_at has no solution, so every case, including a valid call, must give NaN.
        expect_value(f.at(k.e, r), nan_, std::string("at: ") + k.what);
    }
}

TEST(RegisterCall, ArraySizesAndBadCodeDoNotChangeValues) {
    Fixture f;
    // Equation 0 of 5 variables reads variable 4 of 250 arguments; equation 1 is a chain of 120 instructions.
    Expression chain = x(0);
    // 119 additions of 1 to x0 make code of at least 100 instructions, while 48 additions stay
    // below 100. Called with 0.5, they give 119.5 and 48.5.
    for (int i = 0; i < 119; ++i) chain = node(op::ADD, {std::move(chain), c(1)});
    Expression short_chain = x(0);
    for (int i = 0; i < 48; ++i) short_chain = node(op::ADD, {std::move(short_chain), c(1)});
    evo::Solution s = solution_of(f.context, {x(4), chain, short_chain});
    // Equation 0 reads x4, so it needs at least five variables; with 250 constant arguments it
    // returns argument 4, which is 4.
    f.context.equation_contexts[0].variable_count = 5;
    ASSERT_GE(s.equations[1].code.size(), 100);
    ASSERT_LT(s.equations[2].code.size(), 100);
    std::vector<Expression> many;
    for (int j = 0; j < 250; ++j) many.push_back(c(j));
    EXPECT_EQ(f.scalar(call(0, many), 0, s), 4.0);
    EXPECT_EQ(f.scalar(call(1, {c(0.5)}), 0, s), 119.5);
    EXPECT_EQ(f.scalar(call(2, {c(0.5)}), 0, s), 48.5);

    // A variable count far beyond the arguments must not size the argument array.
    f.context.equation_contexts[0].variable_count = std::numeric_limits<int>::max();
    EXPECT_EQ(f.scalar(call(0, many), 0, s), 4.0);
    // With one argument, variable 4 falls outside what was passed and reads NaN.
    EXPECT_TRUE(std::isnan(f.scalar(call(0, {c(1)}), 0, s)));
    // Above 200 variables only the variables the equation declares are passed.
    f.context.equation_contexts[0].variable_count = 3;
    EXPECT_TRUE(std::isnan(f.scalar(call(0, many), 0, s)));

    // Empty code, an argument index pointing forward, and a missing sub-context give NaN.
    evo::Solution bad = s;
    bad.equations[0].code.ops.clear();
    bad.equations[0].used.clear();
    EXPECT_TRUE(std::isnan(f.scalar(call(0, {c(1)}), 0, bad)));
    // The first instruction reads register 1 before it is written, and the used flags keep it in
    // the run.
    bad.equations[0].code.ops = {RegisterOp(Op(op::NEGATE), 1), RegisterOp(Op::constant(2))};
    bad.equations[0].code.ops.push_back(RegisterOp(Op(op::NEGATE), 0));
    bad.equations[0].used = {1, 0, 1};
    EXPECT_TRUE(std::isnan(f.scalar(call(0, {c(1)}), 0, bad)));
    // Removes the sub-context of equation 2, so a call to it gives NaN although its code is still
    // present.
    f.context.equation_contexts.pop_back();
    EXPECT_TRUE(std::isnan(f.scalar(call(2, {c(0.5)}), 0, s)));
}

TEST(RegisterCall, CompoundArgumentsAreEvaluatedOnlyWhenRead) {
    Fixture f;
    evo::Solution s = solution_of(f.context, {x(0)});
    // The second argument holds a call that names no equation: NaN if it were read, and the
    // callee does not read it.
    EXPECT_EQ(f.scalar(call(0, {node(op::ADD, {c(1), c(2)}), node(op::NEGATE, {call(7)})}), 0, s), 3.0);
    // Inside a data-context node a call is expanded, not run as register code.
    const Expression delayed = [] {
        Op d(op::DELAY);
        d.integer = 1;
        return Expression(d, {call(0, {x(2)})});
    }();
    EXPECT_EQ(f.scalar(delayed, 3, s), 22.0);
}
