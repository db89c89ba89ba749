#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr int int_max = std::numeric_limits<int>::max();
constexpr int int_min = std::numeric_limits<int>::min();

// Column window leaf over column `index` with window or lag n.
Expression leaf(op::OP_ID id, int n, int index = 0) { return with_n(id, n, {}, index); }
// Subtree form over a child.
Expression over(op::OP_ID id, int n, Expression child) { return with_n(id, n, {std::move(child)}); }

// One series whose column 0 holds the given values and column 1 holds 100 + row; the context
// reads both columns and keeps `history` history rows.
struct Fixture {
    Data_set data;
    Context context;
    Fixture(const std::vector<double>& column0, int history) {
        Data_series s;
        s.columns.resize(column0.size(), 2);
        for (std::size_t r = 0; r < column0.size(); ++r) {
            s.columns(r, 0) = column0[r];
            s.columns(r, 1) = 100.0 + static_cast<double>(r);
        }
        data.series.push_back(s);
        context.add_variable("a", 0);
        context.add_variable("b", 1);
        context.history_rows = history;
    }
    // The operator switch path.
    double at(const Expression& e, int row) const {
        return e.evaluate_at(data, 0, row, Row_ref{&data.series[0], row}, context);
    }
    // The row evaluator path.
    double row(const Expression& e, int r, int delay = 0) const {
        return e.evaluate_row(data, 0, r, Row_ref{&data.series[0], r}, context, nullptr, delay);
    }
};

void expect_value(double got, double expected, const std::string& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else
        EXPECT_NEAR(got, expected, 1e-12) << what;
}

const op::OP_ID column_forms[] = {op::DELAY_COLUMN, op::SMA_COLUMN, op::WMA_COLUMN, op::MMA_COLUMN, op::SMM_COLUMN};
const op::OP_ID subtree_forms[] = {op::DELAY, op::SMA, op::WMA, op::MMA, op::SMM};
}  // namespace

TEST(Windows, ColumnFormsOnBothPaths) {
    // Column 0 holds 1, 2, 3, 4; every case is at row 3 with 10 history rows unless it says so.
    struct Case {
        op::OP_ID id;
        int n, index, history;
        double on_switch, on_row_evaluator;
    };
    const double wma3 = 20.0 / 6.0;
    const std::vector<Case> cases{
        {op::DELAY_COLUMN, 3, 0, 10, 1, 1},
        {op::SMA_COLUMN, 3, 0, 10, 3, 3},
        {op::WMA_COLUMN, 3, 0, 10, wma3, wma3},
        {op::MMA_COLUMN, 3, 0, 10, 2.29, 3.89},  // the two paths weight the newest value apart
        {op::SMM_COLUMN, 3, 0, 10, 3, 3},
        // The switch needs row >= m; the row evaluator only the rows it reads.
        {op::SMA_COLUMN, 4, 0, 10, nan_, 2.5},
        {op::DELAY_COLUMN, 4, 0, 10, nan_, nan_},
        {op::SMA_COLUMN, 5, 0, 10, nan_, nan_},
        // The switch reduces the window modulo the history rows; the row evaluator does not.
        {op::SMA_COLUMN, 13, 0, 10, 3, nan_},
        {op::DELAY_COLUMN, 13, 0, 10, 1, 1},
        {op::DELAY_COLUMN, 0, 0, 10, 4, 4},
        {op::SMA_COLUMN, 0, 0, 10, nan_, nan_},
        {op::WMA_COLUMN, 0, 0, 10, nan_, nan_},
        {op::MMA_COLUMN, 0, 0, 10, nan_, nan_},
        {op::SMM_COLUMN, 0, 0, 10, nan_, nan_},
        {op::SMA_COLUMN, -3, 0, 10, 3, 3},
        {op::DELAY_COLUMN, -2, 0, 10, 2, 2},
        {op::SMA_COLUMN, 3, -1, 10, 102, 102},  // a negative index selects column |index|
        {op::SMA_COLUMN, 3, 3, 10, 102, 102},   // modulo the column count 2
        {op::SMM_COLUMN, 2, 0, 10, 4, 4},       // the upper of two middle values
        {op::SMM_COLUMN, 4, 0, 10, nan_, 3},    // third smallest of four
        {op::MMA_COLUMN, 1, 0, 10, nan_, 4},    // switch: one value needs row >= 1 only ... m = 1
        {op::SMA_COLUMN, 3, 0, 0, nan_, nan_},  // no history rows: every column form is NaN
        {op::DELAY_COLUMN, 1, 0, 0, nan_, nan_},
        {op::SMA_COLUMN, 3, 0, -10, 3, 3},      // a negative history count bounds the window by its size
    };
    for (const Case& k : cases) {
        Fixture f({1, 2, 3, 4}, k.history);
        const Expression e = leaf(k.id, k.n, k.index);
        const std::string what = std::string(op::name(k.id)) + " n " + std::to_string(k.n) + " index " +
                                 std::to_string(k.index) + " H " + std::to_string(k.history);
        if (!(k.id == op::MMA_COLUMN && k.n == 1)) expect_value(f.at(e, 3), k.on_switch, "switch " + what);
        expect_value(f.row(e, 3), k.on_row_evaluator, "row evaluator " + what);
    }
    // A window of one on the switch path is the current value.
    Fixture f({1, 2, 3, 4}, 10);
    expect_value(f.at(leaf(op::MMA_COLUMN, 1), 3), 4, "switch mma of one");
    expect_value(f.at(leaf(op::SMM_COLUMN, 1), 3), 4, "switch smm of one");
}

TEST(Windows, ColumnSelectionChecks) {
    Fixture f({1, 2, 3, 4}, 10);
    // Column 1 read by no variable of the context: NaN even though the data hold it.
    Fixture narrow({1, 2, 3, 4}, 10);
    narrow.context.columns = {0};
    narrow.context.variable_count = 1;
    narrow.context.explicit_column_count = 2;
    // A column count above the data's columns: column 2 is listed but the series lacks it.
    Fixture wide({1, 2, 3, 4}, 10);
    wide.context.add_variable("c", 2);
    Fixture none({1, 2, 3, 4}, 10);
    none.context.columns.clear();
    none.context.explicit_column_count = 0;
    for (op::OP_ID id : column_forms) {
        const std::string name = op::name(id);
        EXPECT_TRUE(std::isnan(narrow.at(leaf(id, 2, 1), 3))) << name;
        EXPECT_TRUE(std::isnan(narrow.row(leaf(id, 2, 1), 3))) << name;
        EXPECT_FALSE(std::isnan(narrow.at(leaf(id, 2, 0), 3))) << name;
        EXPECT_TRUE(std::isnan(wide.at(leaf(id, 2, 2), 3))) << name;
        EXPECT_TRUE(std::isnan(wide.row(leaf(id, 2, 2), 3))) << name;
        EXPECT_TRUE(std::isnan(none.at(leaf(id, 2, 0), 3))) << name;
        EXPECT_TRUE(std::isnan(none.row(leaf(id, 2, 0), 3))) << name;
        // The most negative index has no int absolute value; it selects column 2^31 mod 2 = 0.
        EXPECT_FALSE(std::isnan(f.at(leaf(id, 2, int_min), 3))) << name;
        EXPECT_FALSE(std::isnan(f.row(leaf(id, 2, int_min), 3))) << name;
    }
}

TEST(Windows, SubtreeFormsAtDelayOffsets) {
    Fixture f({1, 2, 3, 4, 5, 6}, 10);
    struct Case {
        const char* what;
        Expression e;
        int row, delay;
        double expected;
    };
    const std::vector<Case> cases{
        {"delay 2", over(op::DELAY, 2, x(0)), 5, 0, 4},
        {"delay 2 at offset 1", over(op::DELAY, 2, x(0)), 5, 1, 3},
        {"delay 0", over(op::DELAY, 0, x(0)), 5, 1, 5},
        {"delay -2 reads later rows", over(op::DELAY, -2, x(0)), 2, 0, 5},
        {"delay past the first row", over(op::DELAY, 3, x(0)), 2, 0, nan_},
        {"sma 3 at offset 1", over(op::SMA, 3, x(0)), 5, 1, 4},
        {"sma of a sum", over(op::SMA, 2, Expression(Op(op::ADD), {x(0), c(1)})), 5, 0, 6.5},
        {"wma 3", over(op::WMA, 3, x(0)), 5, 0, (6 * 3 + 5 * 2 + 4 * 1) / 6.0},
        {"mma 1", over(op::MMA, 1, x(0)), 5, 0, 6},
        {"mma 2", over(op::MMA, 2, x(0)), 5, 0, 5 * std::sqrt(0.001) + 6 * (1 - std::sqrt(0.001))},
        {"smm 3 at offset 2", over(op::SMM, 3, x(0)), 5, 2, 3},
        {"smm -4", over(op::SMM, -4, x(0)), 5, 0, 5},
        {"window reaching before row 0", over(op::SMA, 4, x(0)), 2, 0, nan_},
        {"nested delays add up", over(op::DELAY, 1, over(op::SMA, 2, x(0))), 5, 0, 4.5},
        {"window of 0", over(op::WMA, 0, x(0)), 5, 0, nan_},
        {"subtree forms ignore the history rows", over(op::SMA, 12, x(0)), 5, 0, nan_},
    };
    for (const Case& k : cases) expect_value(f.row(k.e, k.row, k.delay), k.expected, k.what);

    Fixture no_history({1, 2, 3, 4, 5, 6}, 0);
    expect_value(no_history.row(over(op::SMA, 2, x(0)), 5), 5.5, "subtree sma without history rows");
    // On the switch path the subtree forms reach the row evaluator through evaluate_at.
    expect_value(f.at(over(op::SMA, 2, x(0)), 5), 5.5, "evaluate_at of a subtree sma");
}

TEST(Windows, NaNInsideAWindow) {
    Fixture f({1, nan_, 3, 4}, 10);
    for (op::OP_ID id : {op::SMA_COLUMN, op::WMA_COLUMN, op::MMA_COLUMN}) {
        EXPECT_TRUE(std::isnan(f.at(leaf(id, 3), 3))) << op::name(id);
        EXPECT_TRUE(std::isnan(f.row(leaf(id, 3), 3))) << op::name(id);
    }
    for (op::OP_ID id : {op::SMA, op::WMA, op::MMA}) EXPECT_TRUE(std::isnan(f.row(over(id, 3, x(0)), 3)));
    // The median orders NaN after every number.
    EXPECT_EQ(f.at(leaf(op::SMM_COLUMN, 3), 3), 4.0);
    EXPECT_EQ(f.row(over(op::SMM, 3, x(0)), 3), 4.0);
}

// Client-chosen lags and windows near the int limits must neither wrap nor do work beyond the
// rows that exist (each of these would evaluate or allocate about 2^31 values otherwise).
TEST(Windows, HugeLagsAndWindowsAreBoundedByTheRows) {
    Fixture f({1, 2, 3, 4, 5}, int_max);
    for (op::OP_ID id : subtree_forms) {
        for (int n : {int_max, int_min, int_max - 1}) {
            if (id == op::DELAY) continue;
            // A constant needs no rows: its window keeps its value (the weighted mean's weight
            // total rounds at this length, which no short form reproduces).
            const double constant = f.row(over(id, n, c(1)), 4);
            if (id == op::WMA)
                EXPECT_TRUE(std::isnan(constant)) << n;
            else
                EXPECT_EQ(constant, 1.0) << op::name(id) << " " << n;
            EXPECT_TRUE(std::isnan(f.row(over(id, n, x(0)), 4))) << op::name(id) << " " << n;
        }
    }
    // With 2^31 - 1 history rows these lags and windows stay near 2^31 after the reduction.
    for (op::OP_ID id : column_forms) {
        for (int n : {int_max - 1, int_min + 2}) {
            EXPECT_TRUE(std::isnan(f.row(leaf(id, n), 4))) << op::name(id) << " " << n;
            EXPECT_TRUE(std::isnan(f.at(leaf(id, n), 4))) << op::name(id) << " " << n;
            // A row far past the series makes row - m non-negative: the windows still reach
            // rows that do not exist (the delay reads an existing early row).
            if (id != op::DELAY_COLUMN) {
                EXPECT_TRUE(std::isnan(f.at(leaf(id, n), int_max))) << op::name(id) << " " << n;
            }
        }
    }
    EXPECT_EQ(f.at(leaf(op::DELAY_COLUMN, int_max - 1), int_max), 2.0);
    // Two lags of 2^31 - 1 add up to more than an int holds; wrapped they would read row 2.
    const Expression twice = over(op::DELAY, int_max, over(op::DELAY, int_max, x(0)));
    EXPECT_TRUE(std::isnan(f.row(twice, 0)));
    const Expression back = over(op::DELAY, int_min, over(op::DELAY, int_min, x(0)));
    EXPECT_TRUE(std::isnan(f.row(back, 0)));
    EXPECT_TRUE(std::isnan(f.row(over(op::DELAY, 1, x(0)), 0, int_min)));
    EXPECT_EQ(f.row(over(op::DELAY, int_min, c(7)), 0), 7.0);
}

// Random windows over data with NaN holes, on both paths: the results must stay among the
// window's values (or be NaN), and the sanitizer build must see no read outside any buffer.
TEST(Windows, RandomWindowsOverNaNData) {
    Rand48 g(5);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 1 + static_cast<int>(g.uniform_index(30));
        std::vector<double> values(static_cast<std::size_t>(rows));
        for (double& v : values) v = g.uniform01() < 0.3 ? nan_ : std::floor(g.uniform01() * 10);
        const int history = static_cast<int>(g.uniform_index(40)) - 8;
        Fixture f(values, history);
        double lo = 0, hi = 9;
        for (int k = 0; k < 20; ++k) {
            const int n = static_cast<int>(g.uniform_index(50)) - 25;
            const int r = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(rows + 4))) - 2;
            const int delay = static_cast<int>(g.uniform_index(9)) - 4;
            for (op::OP_ID id : column_forms) {
                for (double v : {f.at(leaf(id, n), r), f.row(leaf(id, n), r, delay)})
                    EXPECT_TRUE(std::isnan(v) || (v >= lo - 1e-9 && v <= hi + 1e-9)) << v;
            }
            for (op::OP_ID id : subtree_forms) {
                const double v = f.row(over(id, n, x(0)), r, delay);
                EXPECT_TRUE(std::isnan(v) || (v >= lo - 1e-9 && v <= hi + 1e-9)) << v;
            }
        }
    }
}

namespace {
// The subtree windows' loops over m copies of v, as the row evaluator runs them over the rows.
double loop_window(op::OP_ID id, double v, long long m) {
    switch (id) {
    case op::SMA: {
        double s = 0.0;
        for (long long i = 0; i < m; ++i) s += v;
        return s / static_cast<double>(m);
    }
    case op::WMA: {
        double s = 0.0, w = 0.0;
        for (long long i = 0; i < m; ++i) {
            s += v * static_cast<double>(m - i);
            w += static_cast<double>(m - i);
        }
        return s / w;
    }
    case op::MMA: {
        const double alpha = 1.0 - std::exp(std::log(0.001) / static_cast<double>(m));
        double e = v;
        for (long long i = 1; i < m; ++i) e = e * (1.0 - alpha) + v * alpha;
        return e;
    }
    default: return v;
    }
}

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}
}  // namespace

// A window longer than the series over a child that reads no data: the value of the window's
// own loop, computed without evaluating the child per row. Only a weighted mean whose terms
// round has no short form and stays NaN.
TEST(Windows, LongWindowsOverChildrenWithoutData) {
    Fixture f({1, 2, 3, 4, 5, 6}, 2);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Expression> children{c(0.1), c(-0.0), c(3), c(-1.0 / 3), c(inf), c(-inf), c(nan_),
                                     c(1e308), c(5e-324), c(1.5), Expression(Op(op::ROW_COUNT))};
    children.push_back(Expression(Op(op::MEAN), {c(2.5)}));
    children.push_back(Expression(Op(op::VARIABLES), {x(0)}));
    children.push_back(Expression(Op(op::ADD), {c(0.7), Expression(Op(op::ROW_COUNT))}));
    Rand48 g(11);
    for (int k = 0; k < 60; ++k)
        children.push_back(c(std::ldexp(g.uniform01() - 0.5, static_cast<int>(g.uniform_index(80)) - 40)));
    for (const Expression& child : children) {
        const double v = f.row(child, 5);
        for (int n : {7, 100, -1000, 65537}) {
            for (op::OP_ID id : {op::SMA, op::WMA, op::MMA, op::SMM}) {
                const double got = f.row(over(id, n, child), 5, 3);
                const double want = loop_window(id, v, std::abs(n));
                const std::string what = std::string(op::name(id)) + " of " + std::to_string(v) + " over " +
                                         std::to_string(n);
                if (id == op::WMA && std::isnan(got) && std::isfinite(v) && v != 0.0) continue;
                EXPECT_TRUE(same_double(got, want)) << what << ": " << got << " instead of " << want;
            }
        }
    }
    // Integer and short dyadic values keep the weighted mean as well.
    for (double v : {3.0, 1.5, -2.0, 0.0})
        EXPECT_EQ(f.row(over(op::WMA, 1000, c(v)), 5), loop_window(op::WMA, v, 1000)) << v;
    // A child reading data still gives NaN, also inside a sum with a constant.
    EXPECT_TRUE(std::isnan(f.row(over(op::SMA, 7, Expression(Op(op::ADD), {c(1), x(1)})), 5)));
}

namespace {
double from_bits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
}  // namespace

// Where both terms of a window's sum are NaN, which one's NaN the window keeps is fixed per
// path and form, as the paths have always computed it: a running sum keeps its own, and a
// smoothing step keeps the newer value's on the subtree forms of the row and four-row paths,
// the running value's on the two-row path and on every column form of the operator switch.
// The NaN of row 1 is positive, that of row 2 negative (the sign survives single precision).
TEST(Windows, TheNaNKeptWhereBothTermsAreNaN) {
    Fixture f({1.0, from_bits(0x7FFC000000000000ull), from_bits(0xFFF8000000000000ull)}, 3);
    const evo::Solution none;
    const Data_series& s = f.data.series[0];
    const int row = 2;
    const int pair[2] = {row, row};
    const int quad[4] = {row, row, row, row};
    Row_ref_x4 quad_ref;
    quad_ref.series = &s;
    for (int& r : quad_ref.rows) r = row;
    // Each path's value at row 2: the lane of the row, widened to double.
    struct Path {
        const char* name;
        double (*value)(const Fixture&, const Expression&, const Data_series&, const int*, const Row_ref_x4&,
                        const evo::Solution&);
    };
    const Path paths[] = {
        {"evaluate_row", [](const Fixture& f, const Expression& e, const Data_series&, const int*, const Row_ref_x4&,
                            const evo::Solution&) { return f.row(e, 2); }},
        {"evaluate_at", [](const Fixture& f, const Expression& e, const Data_series&, const int*, const Row_ref_x4&,
                           const evo::Solution&) { return f.at(e, 2); }},
        {"evaluate_row_x2", [](const Fixture& f, const Expression& e, const Data_series& s, const int* rows,
                               const Row_ref_x4&, const evo::Solution& none) {
             __m128d v;
             return lane0(e.evaluate_row_x2(v, f.data, 0, rows, Row_ref_x2{&s, 2, 2}, f.context, none, 0));
         }},
        {"evaluate_x2", [](const Fixture& f, const Expression& e, const Data_series& s, const int* rows,
                           const Row_ref_x4&, const evo::Solution& none) {
             __m128d v;
             return lane0(e.evaluate_x2(v, f.data, 0, rows, Row_ref_x2{&s, 2, 2}, f.context, none));
         }},
        {"evaluate_row_x4", [](const Fixture& f, const Expression& e, const Data_series&, const int* rows,
                               const Row_ref_x4& ref, const evo::Solution& none) {
             Lanes_x4 v;
             e.evaluate_row_x4(v, f.data, 0, rows, ref, f.context, none, 0);
             return static_cast<double>(v[0]);
         }},
        {"evaluate_x4", [](const Fixture& f, const Expression& e, const Data_series&, const int* rows,
                           const Row_ref_x4& ref, const evo::Solution& none) {
             Lanes_x4 v;
             e.evaluate_x4(v, f.data, 0, rows, ref, f.context, none);
             return static_cast<double>(v[0]);
         }},
    };
    struct Case {
        Expression window;
        bool negative[6];  // the NaN of row 2 kept, path by path as listed above
    };
    const Case cases[] = {
        {over(op::SMA, 2, x(0)), {true, true, true, true, true, true}},
        {leaf(op::SMA_COLUMN, 2), {true, true, true, true, true, true}},
        {over(op::WMA, 2, x(0)), {true, true, true, true, true, true}},
        {over(op::MMA, 2, x(0)), {true, true, false, false, true, true}},
        // In the walk the column form is the subtree form over the column; in the operator
        // switch it is the column form.
        {leaf(op::MMA_COLUMN, 2), {true, false, false, false, true, false}},
    };
    for (const Case& c : cases)
        for (std::size_t p = 0; p < 6; ++p) {
            const int* rows = p < 4 ? pair : quad;
            const double got = paths[p].value(f, c.window, s, rows, quad_ref, none);
            const std::string what = std::string(op::name(c.window.op.id)) + " on " + paths[p].name;
            ASSERT_TRUE(std::isnan(got)) << what;
            EXPECT_EQ(std::signbit(got), c.negative[p]) << what;
        }
}
