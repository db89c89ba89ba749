/*
 * Checks Expression::partial_derivative against hand-derived values at a single data row. The
 * Rules test is table-driven over the operator rules. Later tests cover operators whose derivative
 * is NaN or exactly zero, nodes with too few children, and the sin/cos builders. Each case builds
 * a fresh Row, where x_j is column j of row 0, and differentiates with respect to variable index
 * k. Values must match within 1e-12, and an expected NaN matches any NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/derivative.hpp"
#include "math/eval/row_ref.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

// Marks cases whose derivative must be NaN; the loop tests these with isnan, since NaN never
// compares equal.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Inner argument u = 2 * x0 with u' = 2, so a rule that drops the chain factor is off by a factor
// of two.
Expression two_x0() { return node(op::MULTIPLY, {c(2), x(0)}); }

// One row holding the values of x0, x1, x2, x3.
struct Row {
    Data_set data;
    Context context;
    // Entry (0, j) of the single series holds values[j], and variable "xj" is bound to column j,
    // so x(j) reads values[j].
    explicit Row(std::vector<double> values) {
        Data_series s;
        s.columns.resize(1, values.size());
        for (std::size_t j = 0; j < values.size(); ++j) s.columns(0, j) = values[j];
        data.series.push_back(std::move(s));
        for (std::size_t j = 0; j < values.size(); ++j) context.add_variable("x" + std::to_string(j), static_cast<int>(j));
    }
    // Differentiates e with respect to variable index k at series 0, row 0, with a Row_ref to that
    // same row.
    double d(const Expression& e, int k) const {
        const int row = 0;
        return e.partial_derivative(data, 0, row, Row_ref{&data.series[0], 0}, context, k);
    }
};

struct Case {
    const char* what;
    Expression tree;
    std::vector<double> row;  // x0, x1, x2, x3
    int k;
    double expected;
};

}  // namespace

// Worked examples. The product x0*x0*x1 at (2, 5) gives 2*x0*x1 = 20. The quotient x0/x1 by x1
// gives -6/4 = -1.5. 2^x0 at 3 gives 8 ln 2. In "min tie", 3*x0 = x1 = 3 picks x1, whose
// derivative by x0 is 0.
TEST(PartialDerivative, Rules) {
    const std::vector<Case> cases = {
        {"variable k", x(3), {0, 0, 0, 1}, 3, 1},
        {"other variable", x(3), {0, 0, 0, 1}, 2, 0},
        {"constant", c(4), {1}, 0, 0},
        {"product rule", node(op::MULTIPLY, {x(0), x(0), x(1)}), {2, 5}, 0, 20},
        {"quotient", node(op::DIVIDE, {x(0), x(1)}), {6, 2}, 1, -1.5},
        {"power of x", node(op::POW, {x(0), c(3)}), {2}, 0, 12},
        {"power of 2", node(op::POW, {c(2), x(0)}), {3}, 0, 8 * std::log(2.0)},
        {"power at negative base", node(op::POW, {x(0), c(2)}), {-1}, 0, NaN},
        {"abs at 0", node(op::ABS, {x(0)}), {0}, 0, 0},
        {"abs below 0", node(op::ABS, {x(0)}), {-3}, 0, -1},
        {"if with NaN condition", node(op::IF, {x(1), x(0), node(op::MULTIPLY, {c(2), x(0)})}), {1, NaN}, 0, 2},
        {"min tie takes second", node(op::MIN, {node(op::MULTIPLY, {c(3), x(0)}), x(1)}), {1, 3}, 0, 0},
        {"gauss", node(op::GAUSS, {x(0)}), {1}, 0, -2 * std::exp(-1.0)},
        {"constrain inside", node(op::CONSTRAIN, {x(0), c(0), c(1)}), {0.5}, 0, 1},
        {"constrain below", node(op::CONSTRAIN, {x(0), c(0), c(1)}), {-2}, 0, 0},
        {"constrain above", node(op::CONSTRAIN, {x(0), c(0), c(1)}), {3}, 0, 0},
        {"sin", node(op::SIN, {node(op::MULTIPLY, {c(2), x(0)})}), {0.25}, 0, 2 * std::cos(0.5)},
        {"cos", node(op::COS, {x(0)}), {0.25}, 0, -std::sin(0.25)},
        {"subtract chain", node(op::SUBTRACT, {x(0), x(1), x(0)}), {1, 2}, 0, 0},
        {"exp", node(op::EXP, {x(0)}), {1}, 0, std::exp(1.0)},
        {"atan2", node(op::ATAN2, {x(0), x(1)}), {1, 1}, 0, 0.5},
        {"erf", node(op::ERF, {x(0)}), {0}, 0, 2 / 1.772453850905516},
        {"unknown id", node(83, {x(0)}), {1}, 0, NaN},
        {"product without children", node(op::MULTIPLY), {1}, 0, 0},
        // Each rule below at u = 2 * x0, so that a missing chain factor u' = 2 shows.
        {"sum chain", node(op::ADD, {x(0), x(1), two_x0()}), {1, 2}, 0, 3},
        {"log", node(op::LOG, {two_x0()}), {1}, 0, 1},
        {"negate", node(op::NEGATE, {two_x0()}), {1}, 0, -2},
        {"logistic", node(op::LOGISTIC, {two_x0()}), {0}, 0, 0.5},
        {"tan", node(op::TAN, {two_x0()}), {0.25}, 0, 2 / (std::cos(0.5) * std::cos(0.5))},
        {"tanh", node(op::TANH, {two_x0()}), {0.25}, 0, 2 * (1 - std::tanh(0.5) * std::tanh(0.5))},
        {"sqrt", node(op::SQRT, {two_x0()}), {2}, 0, 0.5},
        {"asin", node(op::ASIN, {two_x0()}), {0.25}, 0, 2 / std::sqrt(0.75)},
        {"acos", node(op::ACOS, {two_x0()}), {0.25}, 0, -2 / std::sqrt(0.75)},
        {"atan", node(op::ATAN, {two_x0()}), {1}, 0, 0.4},
        {"erfc", node(op::ERFC, {two_x0()}), {0.25}, 0, -4 * std::exp(-0.25) / 1.772453850905516},
        {"sinh", node(op::SINH, {two_x0()}), {0.5}, 0, 2 * std::cosh(1.0)},
        {"cosh", node(op::COSH, {two_x0()}), {0.5}, 0, 2 * std::sinh(1.0)},
        {"asinh", node(op::ASINH, {two_x0()}), {1}, 0, 2 / std::sqrt(5.0)},
        {"acosh", node(op::ACOSH, {two_x0()}), {1}, 0, 2 / std::sqrt(3.0)},
        {"atanh", node(op::ATANH, {two_x0()}), {0.25}, 0, 2 / 0.75},
        {"max takes the larger", node(op::MAX, {x(0), x(1)}), {3, 1}, 0, 1},
        {"max tie takes second", node(op::MAX, {x(0), x(1)}), {1, 1}, 0, 0},
        {"if with true condition", node(op::IF, {x(1), x(0), two_x0()}), {1, 1}, 0, 1},
        {"atan2 by its x", node(op::ATAN2, {x(0), x(1)}), {1, 1}, 1, -0.5},
    };
    // A new Row per case, so values from one case never leak into the next; short rows leave the
    // missing variables without a column.
    for (const Case& t : cases) {
        const double got = Row(t.row).d(t.tree, t.k);
        // NaN-expected cases only require a NaN result; all others compare numerically with a
        // 1e-12 tolerance.
        if (std::isnan(t.expected)) EXPECT_TRUE(std::isnan(got)) << t.what << ": " << got;
        else EXPECT_NEAR(got, t.expected, 1e-12) << t.what;
    }
}

// The first group must give NaN for any arguments. The second group, which includes step-like,
// logical and whole-data operators, must give exactly 0 at x = (2, 3).
TEST(PartialDerivative, UndefinedAndFlatOperators) {
    const Row r({2, 3});
    for (int id : {op::FACTORIAL, op::MOD, op::DELAY, op::SMA, op::WMA, op::MMA, op::SMM, op::DENSITY,
                   op::D, op::REQUIRE, op::CALL, op::CUSTOM1})
        EXPECT_TRUE(std::isnan(r.d(node(id, {x(0), x(1)}), 0))) << op::name(id);
    for (int id : {op::FLOOR, op::ROUND, op::STEP, op::SGN, op::LESS, op::AND, op::NOT, op::BETWEEN,
                   op::MEAN, op::SUM, op::ROW_COUNT, op::OCCURRENCES})
        EXPECT_EQ(r.d(node(id, {x(0), x(1), x(0)}), 0), 0) << op::name(id);
}

// Binary operators with one child and IF or CONSTRAIN with two give NaN. So do the childless unary
// and fold nodes, including ADD; the Rules case expects a childless MULTIPLY to give 0 instead.
TEST(PartialDerivative, NodesMissingChildrenHaveNoDerivative) {
    const Row r({2, 3});
    for (int id : {op::DIVIDE, op::POW, op::MIN, op::MAX, op::ATAN2})
        EXPECT_TRUE(std::isnan(r.d(node(id, {x(0)}), 0))) << op::name(id);
    for (int id : {op::IF, op::CONSTRAIN})
        EXPECT_TRUE(std::isnan(r.d(node(id, {x(0), x(0)}), 0))) << op::name(id);
    for (int id : {op::SIN, op::COS, op::EXP, op::LOG, op::SQRT, op::GAUSS, op::NEGATE, op::ADD,
                   op::SUBTRACT, op::ATANH})
        EXPECT_TRUE(std::isnan(r.d(node(id), 0))) << op::name(id);
}

// math::sin and math::cos must wrap their argument in a node equal to one built by node(), with
// the op's value and index left at zero.
TEST(PartialDerivative, BuildersWrapTheirArgument) {
    const Expression s = math::sin(x(2));
    const Expression k = math::cos(s);
    EXPECT_EQ(s, node(op::SIN, {x(2)}));
    EXPECT_EQ(k, node(op::COS, {node(op::SIN, {x(2)})}));
    EXPECT_EQ(k.op.value, 0.0);
    EXPECT_EQ(k.op.index, 0);
}
