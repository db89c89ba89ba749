/*
 * Tests for a four-row block evaluator, which computes an expression at four rows at once into
 * Lanes_x4. It checks hand-worked cases, a per-lane float reference, the scalar row evaluator and
 * the node-major Program_x4. Fixture builds a Data_set from nested vectors of column values. It
 * also builds a Context with one variable per column of the first series and a Solution to which
 * equations are added. Its eval and eval_row wrap evaluate_x4 and evaluate_row_x4. In every test,
 * lane j holds the value for the row stored at position 3 - j of the rows array. Random trees and
 * columns come from Rand48 with fixed seeds, so each run draws the same cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/eval/value_cache.hpp"
#include "math/eval/vector_math_x4.hpp"
#include "math/eval/special_functions.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

// The float NaN is the expected value in lanes; the double NaN and infinity feed constant
// children, which the evaluator narrows to float.
const float fnan = std::numeric_limits<float>::quiet_NaN();
const double dnan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Same value, NaN matching any NaN.
bool same(float a, float b) {
    // Any NaN matches any NaN whatever its sign or payload, but a NaN never matches a number.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Bitwise comparison, so 0.0f and -0.0f differ here although == calls them equal; the
    // signed-zero cases below depend on this.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Formats lanes 0 to 3 in index order for failure messages, each through std::to_string, which
// prints six decimals, as in "1.000000, 2.000000, 0.000000, nan".
std::string lanes_text(Lanes_x4 v) {
    std::string s;
    for (int j = 0; j < 4; ++j) s += std::to_string(v[j]) + (j < 3 ? ", " : "");
    return s;
}

// One series of three columns, or several, with the context reading every column.
struct Fixture {
    // Each element of data.series is one series; each inner vector given to the constructor
    // becomes one of its columns.
    Data_set data;
    Context context;
    evo::Solution solution;

    // The outer vector lists series and the middle one lists columns. The variables x0, x1, ...
    // take their count from the first series only, so `series` must not be empty. history_rows is
    // stored as given.
    explicit Fixture(std::vector<std::vector<std::vector<double>>> series, int history = 10) {
        for (const auto& cols : series) {
            Data_series s;
            for (const auto& col : cols) {
                // Each column is copied into the aligned vector type that Data_series columns take
                // before it is moved in.
                kx::aligned_vector<double, 64, 1> v(col.begin(), col.end());
                s.columns.add_column(std::move(v));
            }
            data.series.push_back(std::move(s));
        }
        // Variable j reads column j, so x(2) in a tree reads the third column of whichever series
        // is evaluated.
        const std::size_t columns = series.front().size();
        for (std::size_t j = 0; j < columns; ++j) context.add_variable("x" + std::to_string(j), static_cast<int>(j));
        context.history_rows = history;
    }
    // Adds an equation of the solution, called with `variables` arguments.
    void add_equation(const Expression& tree, int variables) {
        solution.equations.push_back(equation(tree));
        Context sub = context;
        sub.variable_count = variables;
        context.equation_contexts.push_back(sub);
        context.equation_count = static_cast<int>(context.equation_contexts.size());
    }

    // The rows go in twice, as the raw array and inside the Row_ref_x4 together with the chosen
    // series, and both must name the same four rows.
    Lanes_x4 eval(const Expression& e, std::array<int, 4> rows, int series = 0) const {
        Row_ref_x4 ref;
        ref.series = &data.series[static_cast<std::size_t>(series)];
        std::copy(rows.begin(), rows.end(), ref.rows);
        Lanes_x4 r;
        e.evaluate_x4(r, data, series, rows.data(), ref, context, solution);
        return r;
    }
    // Same as eval but always on series 0, and it passes a delay offset through evaluate_row_x4.
    Lanes_x4 eval_row(const Expression& e, std::array<int, 4> rows, int delay) const {
        Row_ref_x4 ref;
        ref.series = &data.series[0];
        std::copy(rows.begin(), rows.end(), ref.rows);
        Lanes_x4 r;
        e.evaluate_row_x4(r, data, 0, rows.data(), ref, context, solution, delay);
        return r;
    }
};

// Gives n multiples of scale starting at zero; iota(4, 10.0) is 0, 10, 20, 30.
std::vector<double> iota(int n, double scale = 1.0) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(scale * i);
    return v;
}

// Compares each lane with same(), so a wrong NaN, a wrong signed zero or a wrong number each fail
// and name the lane.
void expect_lanes(Lanes_x4 got, std::array<float, 4> want, const std::string& what) {
    for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(same(got[j], want[static_cast<std::size_t>(j)]))
            << what << ": lane " << j << " is " << got[j] << ", expected " << want[static_cast<std::size_t>(j)];
}

// Column 0 holds 0 to 12 and column 1 holds 0, 10, ..., 120. Rows 10 to 13 read x1 as 100, 110,
// 120 and NaN for row 13, which lies past the last row 12. Read backwards into the lanes, that
// gives {NaN, 120, 110, 100}.
TEST(FourRowBlock, LanesFollowTheStoredRowsBackwards) {
    Fixture f({{iota(13, 1.0), iota(13, 10.0)}});
    // Lane j is the row stored at position 3 - j; a row past the end is NaN in its lane only.
    expect_lanes(f.eval(x(1), {10, 11, 12, 13}), {fnan, 120.0f, 110.0f, 100.0f}, "x1");
    // Reversing the rows reverses the lanes, so ascending values come out in lanes 0 to 3.
    expect_lanes(f.eval(x(0), {3, 2, 1, 0}), {0.0f, 1.0f, 2.0f, 3.0f}, "x0");
    // Only columns 0 and 1 exist, so x(7) is NaN in every lane.
    expect_lanes(f.eval(x(7), {0, 1, 2, 3}), {fnan, fnan, fnan, fnan}, "column not in the series");
    // Lane 3 takes row -1 and alone turns NaN; lane 0 takes row 2, whose value is 2.
    expect_lanes(f.eval(x(0), {-1, 0, 1, 2}), {2.0f, 1.0f, 0.0f, fnan}, "negative row");
}

TEST(FourRowBlock, SinglePrecisionDepartures) {
    // 0.5 - 2^-25 is exact as a float. Adding 0.5f gives 1 - 2^-25, a tie between 1 - 2^-24 and 1
    // that rounds to even, that is 1.0, so the floor is 1. In double the floor would be 0.
    const double below_half = 0.5 - std::ldexp(1.0, -25);
    // Two columns of four rows. Rows 0 and 1 differ only past float precision, row 2 is 0.1 and
    // row 3 is ±1e39. Read backwards, row 3 fills lane 0.
    Fixture f({{{1 + 1e-8, 1 + 2e-8, 0.1, 1e39}, {1 + 2e-8, 1 + 1e-8, 0.1, -1e39}}});
    const std::array<int, 4> rows{0, 1, 2, 3};
    // A case is a label, a tree and the four lanes it must give at rows 0 to 3.
    struct Case {
        const char* what;
        Expression e;
        std::array<float, 4> want;
    };
    const float p = std::numeric_limits<float>::infinity();
    // With a NaN first, min and max give the other argument; with a NaN second they give NaN,
    // because the comparison is false both times. mod follows fmod, so -7 mod 3 is -1 with the
    // sign of the dividend. round(-2.5) is ceil(-3.0), which is -3. constrain(5, 3, 1) is max(3,
    // min(1, 5)), which is 3. subtract with three children folds left, (10 - 3) - 2 = 5. A wrong
    // child count, the D node and ids 83 and -4 all give NaN.
    const std::vector<Case> cases = {
        // Both data values become the float 1.0; a double beyond the float range an infinity.
        {"equal after rounding", node(op::EQUAL, {x(0), x(1)}), {0.0f, 1.0f, 1.0f, 1.0f}},
        {"data beyond float", x(1), {-p, 0.1f, 1.0f, 1.0f}},
        // The 0.5 is added in single precision first.
        {"round below half", node(op::ROUND, {c(below_half)}), {1.0f, 1.0f, 1.0f, 1.0f}},
        {"round -2.5", node(op::ROUND, {c(-2.5)}), {-3.0f, -3.0f, -3.0f, -3.0f}},
        {"min(NaN, 3)", node(op::MIN, {c(dnan), c(3)}), {3.0f, 3.0f, 3.0f, 3.0f}},
        {"min(3, NaN)", node(op::MIN, {c(3), c(dnan)}), {fnan, fnan, fnan, fnan}},
        {"max(NaN, 3)", node(op::MAX, {c(dnan), c(3)}), {3.0f, 3.0f, 3.0f, 3.0f}},
        {"max(3, NaN)", node(op::MAX, {c(3), c(dnan)}), {fnan, fnan, fnan, fnan}},
        {"erf(NaN)", node(op::ERF, {c(dnan)}), {fnan, fnan, fnan, fnan}},
        {"erfc(-inf)", node(op::ERFC, {c(-inf)}), {2.0f, 2.0f, 2.0f, 2.0f}},
        {"factorial(3)", node(op::FACTORIAL, {c(3)}), {6.0f, 6.0f, 6.0f, 6.0f}},
        {"factorial(-1)", node(op::FACTORIAL, {c(-1)}), {fnan, fnan, fnan, fnan}},
        {"mod(-7, 3)", node(op::MOD, {c(-7), c(3)}), {-1.0f, -1.0f, -1.0f, -1.0f}},
        {"sqrt(-0)", node(op::SQRT, {c(-0.0)}), {-0.0f, -0.0f, -0.0f, -0.0f}},
        {"abs(-0)", node(op::ABS, {c(-0.0)}), {0.0f, 0.0f, 0.0f, 0.0f}},
        {"if(NaN, 5, 7)", node(op::IF, {c(dnan), c(5), c(7)}), {7.0f, 7.0f, 7.0f, 7.0f}},
        {"or(1, NaN)", node(op::OR, {c(1), c(dnan)}), {fnan, fnan, fnan, fnan}},
        {"not(-3)", node(op::NOT, {c(-3)}), {1.0f, 1.0f, 1.0f, 1.0f}},
        {"require(0)", node(op::REQUIRE, {c(0)}), {fnan, fnan, fnan, fnan}},
        {"constrain(5, 3, 1)", node(op::CONSTRAIN, {c(5), c(3), c(1)}), {3.0f, 3.0f, 3.0f, 3.0f}},
        {"sgn(-0)", node(op::SGN, {c(-0.0)}), {0.0f, 0.0f, 0.0f, 0.0f}},
        {"negate(0)", node(op::NEGATE, {c(0.0)}), {-0.0f, -0.0f, -0.0f, -0.0f}},
        {"logistic(-1000)", node(op::LOGISTIC, {c(-1000)}), {0.0f, 0.0f, 0.0f, 0.0f}},
        {"custom2_", node(op::CUSTOM2, {c(4), c(5)}), {0.0f, 0.0f, 0.0f, 0.0f}},
        {"subtract 10, 3, 2", node(op::SUBTRACT, {c(10), c(3), c(2)}), {5.0f, 5.0f, 5.0f, 5.0f}},
        {"sin without children", node(op::SIN), {fnan, fnan, fnan, fnan}},
        {"constant with one child", node(op::CONSTANT, {c(2)}), {fnan, fnan, fnan, fnan}},
        {"D", node(op::D, {x(0)}), {fnan, fnan, fnan, fnan}},
        {"id 83", node(83), {fnan, fnan, fnan, fnan}},
        {"id -4", node(-4), {fnan, fnan, fnan, fnan}},
    };
    // Each case goes through same(), so sqrt(-0) and negate(0) must keep the sign bit and abs(-0)
    // must clear it.
    for (const auto& k : cases) expect_lanes(f.eval(k.e, rows), k.want, k.what);

    // A product with -1 passes a NaN as it is, sign bit clear, where a sign flip would set it.
    for (int id : {op::NEGATE, op::LOGISTIC, op::GAUSS}) {
        const Lanes_x4 v = f.eval(node(id, {c(dnan)}), rows);
        // std::signbit reads a NaN's sign bit as well, so each lane must be NaN and have its sign
        // clear.
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isnan(v[j]) && !std::signbit(v[j])) << "id " << id;
    }

    // factorial of -1 spoils its own lane only.
    Fixture g({{{-1, 3, 0, 4}}});
    // The column read backwards is 4, 0, 3, -1. The factorials are 24, 1 and 6, and row 0's -1
    // turns lane 3 alone into NaN.
    expect_lanes(g.eval(node(op::FACTORIAL, {x(0)}), rows), {24.0f, 1.0f, 6.0f, fnan}, "factorial per lane");
}

// Declared here so WindowForms can draw a random column; the definition comes later with the other
// random helpers.
std::vector<double> random_column(Rand48& g, int rows);

TEST(FourRowBlock, WindowForms) {
    // Column 0 holds 0 to 19 and column 1 holds 0, -2, ..., -38, with 10 history rows.
    Fixture f({{iota(20, 1.0), iota(20, -2.0)}}, 10);
    struct Case {
        const char* what;
        Expression e;
        std::array<int, 4> rows;
        std::array<float, 4> want;
    };
    // Sorts a copy and takes the element at size / 2, the upper middle for even sizes. For {-20,
    // -22, -24, -26} that is -22.
    auto median_of = [](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The windows end at the lane's own row and reach back. sma(x, 3) at row 4 is (4 + 3 + 2) / 3
    // = 3, and at row 1 it needs row -1, so it is NaN. delay(x, 2) at row 3 reads row 1, and delay
    // -1 at row 19 reads row 20, which lies past the end. smm(x1, 3) at row 19 is the median of
    // -38, -36 and -34, which is -36. A window of 0 is NaN.
    const std::vector<Case> cases = {
        {"delay(x, 2)", with_n(op::DELAY, 2, {x(0)}), {0, 1, 2, 3}, {1.0f, 0.0f, fnan, fnan}},
        {"delay(x, -1)", with_n(op::DELAY, -1, {x(0)}), {0, 1, 2, 19}, {fnan, 3.0f, 2.0f, 1.0f}},
        {"sma(x, 0)", with_n(op::SMA, 0, {x(0)}), {5, 6, 7, 8}, {fnan, fnan, fnan, fnan}},
        {"smm(x, 0)", with_n(op::SMM, 0, {x(0)}), {5, 6, 7, 8}, {fnan, fnan, fnan, fnan}},
        {"mma(x, 1)", with_n(op::MMA, 1, {x(0)}), {5, 6, 7, 8}, {8.0f, 7.0f, 6.0f, 5.0f}},
        {"sma(x, 3)", with_n(op::SMA, 3, {x(0)}), {1, 2, 3, 4}, {3.0f, 2.0f, 1.0f, fnan}},
        {"smm(x, 3)", with_n(op::SMM, 3, {x(1)}), {2, 3, 9, 19}, {-36.0f, -16.0f, -4.0f, -2.0f}},
        // A window longer than the series over a child that reads no row still has its value.
        {"sma longer than the series", with_n(op::SMA, 21, {c(1)}), {5, 6, 7, 8}, {1, 1, 1, 1}},
        {"wma longer than the series", with_n(op::WMA, 30, {c(2)}), {5, 6, 7, 8}, {2, 2, 2, 2}},
        {"smm longer than the series", with_n(op::SMM, 25, {c(4)}), {5, 6, 7, 8}, {4, 4, 4, 4}},
        // Over x the rows before the first are NaN and stay in place: only the lane whose
        // window holds 13 or more rows of the series has a number at position 12.
        {"smm of x longer than the series", with_n(op::SMM, 25, {x(0)}), {5, 6, 11, 19}, {12, fnan, fnan, fnan}},
        {"sma of x longer than the series", with_n(op::SMA, 21, {x(0)}), {5, 6, 7, 19}, {fnan, fnan, fnan, fnan}},
        // Column forms on the operator-switch path: any row too early spoils all four lanes.
        {"sma column, one row too early", with_n(op::SMA_COLUMN, 3, {}, 0), {2, 5, 6, 7}, {fnan, fnan, fnan, fnan}},
        {"sma column", with_n(op::SMA_COLUMN, 3, {}, 0), {3, 5, 6, 7}, {6.0f, 5.0f, 4.0f, 2.0f}},
        {"delay column", with_n(op::DELAY_COLUMN, 13, {}, 0), {3, 5, 6, 7}, {4.0f, 3.0f, 2.0f, 0.0f}},
        {"smm column, per-lane row test", with_n(op::SMM_COLUMN, 3, {}, 0), {2, 5, 6, 7},
         {6.0f, 5.0f, 4.0f, fnan}},
        {"smm column lanes", with_n(op::SMM_COLUMN, 4, {}, 1), {10, 11, 12, 13},
         {median_of({-20, -22, -24, -26}), median_of({-18, -20, -22, -24}), median_of({-16, -18, -20, -22}),
          median_of({-14, -16, -18, -20})}},
    };
    // Every case runs at its own four rows through eval on series 0.
    for (const auto& k : cases) expect_lanes(f.eval(k.e, k.rows), k.want, k.what);

    // A column that no variable of the context reads gives NaN although the data hold it.
    Fixture narrow({{iota(20), iota(20)}}, 10);
    // Only column 1 is listed in the context's columns, while the window reads column 0.
    narrow.context.columns = {1};
    expect_lanes(narrow.eval(with_n(op::SMA_COLUMN, 3, {}, 0), {5, 6, 7, 8}), {fnan, fnan, fnan, fnan},
                 "column not read by the context");

    // A client's history and window near the int range over rows past the series: NaN without
    // a billion reads.
    Fixture wide({{iota(20)}}, std::numeric_limits<int>::max());
    // 2^30 keeps far and far + 3 inside int, while the window and history still reach far past the
    // 20 rows.
    const int far = 1 << 30;
    for (int id : {op::SMA_COLUMN, op::WMA_COLUMN, op::MMA_COLUMN})
        expect_lanes(wide.eval(with_n(id, far, {}, 0), {far, far + 1, far + 2, far + 3}), {fnan, fnan, fnan, fnan},
                     "window longer than the series");

    // Over a variable leaf a window longer than the series is worked out from the rows the
    // series has: the median equals the sort of every offset's value, the means are NaN. Over
    // a child that reads data in any other way (x * 1) such a window is NaN without the walk.
    Rand48 g(11);
    // The series has 12 rows and every window below is 13 to 32 long, so each window is longer
    // than the series.
    Fixture r({{random_column(g, 12)}}, 10);
    for (int t = 0; t < 200; ++t) {
        static const int ids[] = {op::SMA, op::WMA, op::MMA, op::SMM};
        // The four window operators take turns, 50 trials each.
        const int id = ids[t % 4];
        const int n = 13 + static_cast<int>(g.uniform_index(20));
        std::array<int, 4> rows;
        // Rows run from -4 to 35 and delays from -6 to 2, so windows start before, inside and
        // after the series.
        for (int& row : rows) row = static_cast<int>(g.uniform_index(40)) - 4;
        const int delay = static_cast<int>(g.uniform_index(9)) - 6;
        const Lanes_x4 leaf = r.eval_row(with_n(id, n, {x(0)}), rows, delay);
        Lanes_x4 want = {fnan, fnan, fnan, fnan};
        // Only the median has a number to expect. It is built from x0 at each offset delay + i for
        // i below n, sorted lane by lane with quad_lanes_sort and taken at position n / 2. The
        // means stay NaN.
        if (id == op::SMM) {
            std::vector<Lanes_x4> window;
            for (int i = 0; i < n; ++i) window.push_back(r.eval_row(x(0), rows, delay + i));
            quad_lanes_sort(window.data(), window.size());
            want = window[static_cast<std::size_t>(n / 2)];
        }
        const Lanes_x4 product = r.eval_row(with_n(id, n, {node(op::MULTIPLY, {x(0), c(1)})}), rows, delay);
        for (int j = 0; j < 4; ++j) {
            // The median must match bit for bit, and when it is not NaN its sign bit must match
            // too, so -0 and +0 are told apart.
            ASSERT_TRUE(same(leaf[j], want[j]) && (std::isnan(leaf[j]) || std::signbit(leaf[j]) == std::signbit(want[j])))
                << "window " << t << " lane " << j << ": " << leaf[j] << " vs " << want[j];
            ASSERT_TRUE(std::isnan(product[j])) << "window " << t << " lane " << j;
        }
    }

    // wma and mma column forms follow the switch's oldest-first order and decay weight.
    const double xw = std::exp(std::log(0.001) / 3.0);
    const float e1 = 1.0f * static_cast<float>(1.0 - xw) + 2.0f * static_cast<float>(xw);
    const float mma = e1 * static_cast<float>(1.0 - xw) + 3.0f * static_cast<float>(xw);
    expect_lanes(f.eval(with_n(op::MMA_COLUMN, 3, {}, 0), {3, 3, 3, 3}), {mma, mma, mma, mma}, "mma column");
    // The weights rise 1, 2, 3 towards the newest row and sum to 6, so the wma at row 3 is 14 / 6.
    const float wma = (1.0f * 1.0f + 2.0f * 2.0f + 3.0f * 3.0f) / 6.0f;
    expect_lanes(f.eval(with_n(op::WMA_COLUMN, 3, {}, 0), {3, 3, 3, 3}), {wma, wma, wma, wma}, "wma column");
}

TEST(FourRowBlock, QuadLanesSortKeepsNaNInPlace) {
    // Three rows of four lanes. Lane 0 (NaN, 5, 1) must become NaN, 1, 5, with NaN kept at
    // position 0. Lane 2 (0, -0, -1) must become -1, -0, 0. Lane 3 (2, NaN, 1) must become 1, NaN,
    // 2.
    std::vector<Lanes_x4> v = {Lanes_x4{fnan, 3, 0.0f, 2}, Lanes_x4{5, 9, -0.0f, fnan}, Lanes_x4{1, 2, -1, 1}};
    quad_lanes_sort(v.data(), v.size());
    // want is indexed by lane first and then by position, the transpose of v.
    const std::array<std::array<float, 3>, 4> want = {{{fnan, 1, 5}, {2, 3, 9}, {-1, -0.0f, 0.0f}, {1, fnan, 2}}};
    for (int j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 3; ++i) {
            const float w = want[static_cast<std::size_t>(j)][i];
            // same() already tells signed zeros apart. The signbit check adds that a NaN must keep
            // the sign of fnan.
            EXPECT_TRUE(same(v[i][j], w) && std::signbit(v[i][j]) == std::signbit(w)) << "lane " << j << " position " << i;
        }
    // A count of zero must leave v untouched and must not read past the pointer.
    quad_lanes_sort(v.data(), 0);  // empty: nothing to touch

    // Long arrays against the plain exchanges lane by lane, signed zeros and NaN included.
    Rand48 g(5);
    // The pool mixes NaN, both zeros, a large value and a subnormal with plain numbers, so sorts
    // meet each special case.
    const float pool[] = {fnan, 0.0f, -0.0f, 1.0f, -1.0f, 2.5f, -7.0f, 3.0f, 1e30f, -1e-40f};
    // 3, 65 and 200 rows, ten random rounds each.
    for (std::size_t n : {3u, 65u, 200u}) {
        for (int round = 0; round < 10; ++round) {
            std::vector<Lanes_x4> got(n);
            for (auto& e : got)
                for (int j = 0; j < 4; ++j)
                    e[j] = g.uniform01() < 0.5 ? pool[g.uniform_index(10)] : static_cast<float>(g.uniform01() * 10 - 5);
            // Lane 3 never holds -0: the sorting shortcut applies there.
            for (auto& e : got)
                if (e[3] == 0.0f) e[3] = 0.0f;
            // The reference is an exchange sort on each lane with >. Every comparison with NaN is
            // false, so NaNs never move and the other values are ordered around them. -0 and +0
            // compare equal, so their order depends on the exchanges.
            std::vector<Lanes_x4> want = got;
            for (int j = 0; j < 4; ++j)
                for (std::size_t a = 0; a < n; ++a)
                    for (std::size_t b = a + 1; b < n; ++b)
                        if (want[a][j] > want[b][j]) {
                            const float t = want[a][j];
                            want[a][j] = want[b][j];
                            want[b][j] = t;
                        }
            quad_lanes_sort(got.data(), n);
            // The whole array is compared bitwise, so every NaN position and every zero's sign
            // must match the reference.
            ASSERT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(Lanes_x4)), 0) << "n " << n;
        }
    }
}

TEST(FourRowBlock, EquationCalls) {
    // Column 0 holds 0 to 7, column 1 holds 0, 2, ..., 14 and column 2 holds 0, 3, ..., 21.
    Fixture f({{iota(8, 1.0), iota(8, 2.0), iota(8, 3.0)}});
    // Equation 0 is x0 * x1 + 1 over two variables, equation 1 adds x0 to x4 over five, and
    // equation 2 reads x250 although it takes three arguments.
    f.add_equation(node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), c(1)}), 2);
    Expression wide = x(0);
    for (int v = 1; v < 5; ++v) wide = node(op::ADD, {wide, x(v)});
    f.add_equation(wide, 5);
    f.add_equation(node(op::ADD, {x(250), c(1)}), 3);
    const std::array<int, 4> rows{0, 1, 2, 3};

    // With constant arguments the call is 2 * 3 + 1 = 7 in every lane.
    expect_lanes(f.eval(call(0, {c(2), c(3)}), rows), {7, 7, 7, 7}, "x0 * x1 + 1");
    // One argument for two variables leaves x1 unbound, and the result is NaN.
    expect_lanes(f.eval(call(0, {c(2)}), rows), {fnan, fnan, fnan, fnan}, "missing argument");
    // The arguments are read at each lane's row. At row 3, x2 = 9 and x1 = 6, giving 55. At row 0
    // both are 0, giving 1.
    expect_lanes(f.eval(call(0, {x(2), x(1)}), rows), {55, 25, 7, 1}, "data arguments");
    // Only equations 0 to 2 exist, so index 3 and the negative index below give NaN.
    expect_lanes(f.eval(call(3, {c(1), c(1)}), rows), {fnan, fnan, fnan, fnan}, "no such equation");
    expect_lanes(f.eval(call(-1, {c(1), c(1)}), rows), {fnan, fnan, fnan, fnan}, "negative index");
    // Three arguments bind x0 to x2, so x250 has no value and the sum is NaN.
    expect_lanes(f.eval(call(2, {c(1), c(1), c(1)}), rows), {fnan, fnan, fnan, fnan}, "variable 250");

    // 250 arguments to an equation of five variables: the first five are read.
    std::vector<Expression> args;
    for (int j = 0; j < 250; ++j) args.push_back(c(j));
    // Arguments 0 to 249 are passed, but only the first five are read as x0 to x4: 0 + 1 + 2 + 3 +
    // 4 = 10.
    expect_lanes(f.eval(call(1, args), rows), {10, 10, 10, 10}, "counted call");
    // Below a delay the call is expanded rather than run as register code.
    expect_lanes(f.eval(with_n(op::DELAY, 1, {call(0, {x(0), c(2)})}), rows), {5, 3, 1, fnan}, "expanded call");
}

TEST(FourRowBlock, RowInvariantOperators) {
    // Two series of 12 and 3 rows with 5 history rows; only series 0 is evaluated.
    Fixture f({{iota(12), iota(12)}, {iota(3), iota(3)}}, 5);
    const std::array<int, 4> rows{0, 1, 2, 40};
    // 7 matches 12 rows less 5 history rows. The count is the same in every lane, even the one at
    // row 40.
    expect_lanes(f.eval(node(op::ROW_COUNT), rows), {7, 7, 7, 7}, "N");
    // The product reads two distinct variables, so the count is 2 at every row.
    expect_lanes(f.eval(node(op::VARIABLES, {node(op::MULTIPLY, {x(0), x(1)})}), rows), {2, 2, 2, 2}, "variables");
    expect_lanes(f.eval(node(op::CONTAINS_OP, {node(op::SIN, {x(0)}), node(op::SIN, {x(1)})}), rows), {1, 1, 1, 1},
                 "contains_op");
}

// Statistics are computed in double by the scalar routines and cached. The four-row forms must
// give that cached value rounded to float, and must not compute it again.
TEST(FourRowBlock, StatisticsComeFromTheScalarCachesRoundedOnce) {
    // Column 2 only makes the data set's hash differ from other tests' data.
    Fixture f({{{0.1, 0.1, 0.1, 0.1, 0.25}, {1, 2, 2, 3, 2}, {987.0, 654.0, 321.0, 1.0, 0.0}}}, 0);
    // update_statistics runs before any statistic is asked for.
    f.data.update_statistics();
    f.add_equation(node(op::ADD, {node(op::MEAN, {x(1)}), x(0)}), 1);
    const std::array<int, 4> rows{0, 1, 2, 9};  // row 9 does not exist: the statistic still fills it
    // A scalar row reference at row 0 of series 0, used for the scalar evaluations below.
    const Row_ref ref0{&f.data.series[0], 0};

    // The shared cache is cast to non-const only to read its counters.
    Value_cache& means = const_cast<Value_cache&>(scalar_cache_set().mean);
    const auto before = means.misses_locked();
    // The scalar mean is evaluated first, so it takes the one miss that the later check allows.
    const double mean = node(op::MEAN, {x(0)}).evaluate_scalar(f.data, 0, 0, ref0, f.context, f.solution);
    const float m = static_cast<float>(mean);
    expect_lanes(f.eval(node(op::MEAN, {x(0)}), rows), {m, m, m, m}, "mean");
    EXPECT_EQ(means.misses_locked(), before + 1) << "the four-row mean is a hit in the scalar cache";

    const float sum = static_cast<float>(node(op::SUM, {x(1)}).evaluate_scalar(f.data, 0, 0, ref0, f.context, f.solution));
    expect_lanes(f.eval(node(op::SUM, {x(1)}), rows), {sum, sum, sum, sum}, "sum");
    // Column 1 sums to 1 + 2 + 2 + 3 + 2 = 10, which is exact in float.
    EXPECT_EQ(sum, 10.0f);

    // A call at the top runs register code, where a mean is NaN; expanded below a delay it is
    // the mean.
    expect_lanes(f.eval(call(0, {c(1)}), rows), {fnan, fnan, fnan, fnan}, "mean inside register code");
    // Expanded, mean(x1) is 10 / 5 = 2, and x0 is bound to the constant 1, so every lane holds 3.
    expect_lanes(f.eval(with_n(op::DELAY, 0, {call(0, {c(1)})}), {0, 1, 2, 3}), {3, 3, 3, 3}, "expanded mean");

    // The lane's float is widened and counted in double: 0.1 as a float matches no row, while
    // whole numbers count as on the scalar path.
    expect_lanes(f.eval(node(op::OCCURRENCES, {x(0)}), {0, 1, 2, 4}), {1, 0, 0, 0}, "occurrences of 0.1");
    // Read backwards, the rows hold 3, 2, 2, 1, which occur 1, 3, 3 and 1 times in column 1.
    expect_lanes(f.eval(node(op::OCCURRENCES, {x(1)}), {0, 1, 2, 3}), {1, 3, 3, 1}, "occurrences of integers");

    // Density: per lane, the scalar value at that lane's row.
    const Expression density = node(op::DENSITY, {x(1)});
    const Lanes_x4 d = f.eval(density, {0, 1, 2, 3});
    for (int j = 0; j < 4; ++j) {
        // Lane j holds the row stored at position 3 - j, which for these ascending rows is row 3 -
        // j itself.
        const int row = 3 - j;
        const double want = density.evaluate_scalar(f.data, 0, row, Row_ref{&f.data.series[0], row}, f.context, f.solution);
        EXPECT_TRUE(same(d[j], static_cast<float>(want))) << "density lane " << j;
    }
}

TEST(FourRowBlock, AggregateFormsRoundTheScalarStatisticOnce) {
    // Column 1 is never 0, so the argument x0 / x1 is a number at every row.
    Fixture f({{{0.1, 0.7, 0.2, 5.5, -3.25, 0.1, 8.0}, {3, 1, 4, 1, 5, 9, 2}, {-41.0, 1, 2, 3, 4, 5, 6}}}, 1);
    f.data.update_statistics();
    using Form = Lanes_x4& (Expression::*)(Lanes_x4&, const Data_set&, const Context&, const evo::Solution&, int) const;
    using Scalar = double (Expression::*)(const Data_set&, const Context&, const evo::Solution*, int) const;
    // Each case pairs a four-row aggregate with its scalar routine and the statistic slot of the
    // shared cache they both use.
    struct Case {
        const char* what;
        int id;
        Statistic statistic;
        Form form;
        Scalar scalar;
    };
    const Case cases[] = {
        {"mean", op::MEAN, Statistic::mean, &Expression::aggregate_mean_x4, &Expression::aggregate_mean},
        {"std", op::STD, Statistic::std, &Expression::aggregate_std_x4, &Expression::aggregate_std},
        {"median", op::MEDIAN, Statistic::median, &Expression::aggregate_median_x4, &Expression::aggregate_median},
        {"iqr", op::IQR, Statistic::iqr, &Expression::aggregate_iqr_x4, &Expression::aggregate_iqr},
        {"iqm", op::IQM, Statistic::iqm, &Expression::aggregate_iqm_x4, &Expression::aggregate_iqm},
        {"sum", op::SUM, Statistic::sum, &Expression::aggregate_sum_x4, &Expression::aggregate_sum},
    };
    // The argument x0 / x1 is evaluated by the aggregates over the rows of the series.
    const Expression arg = node(op::DIVIDE, {x(0), x(1)});
    for (const auto& k : cases) {
        // scalar_cache_set() is indexed by the statistic, so each case checks its own cache's
        // counters.
        Value_cache& cache = scalar_cache_set()[k.statistic];
        // Delays 0 and 1 are two keys: each is computed once, by the block form, and then found
        // by the scalar routine in the same cache.
        for (int delay : {0, 1}) {
            const auto misses = cache.misses_locked();
            const auto hits = cache.hits_locked();
            // The lanes start as 1 to 4, so a form that did not fill them would fail the checks
            // below.
            Lanes_x4 lanes = {1, 2, 3, 4};
            // The block form returns a reference to the lanes it was given, filled with the
            // statistic.
            const Lanes_x4& back = (arg.*k.form)(lanes, f.data, f.context, f.solution, delay);
            EXPECT_EQ(&back, &lanes) << k.what;
            const double statistic = (arg.*k.scalar)(f.data, f.context, &f.solution, delay);
            // The block form misses once and stores the value; the scalar call then hits once. Any
            // other count means one of them computed it again.
            EXPECT_EQ(cache.misses_locked(), misses + 1) << k.what << " at delay " << delay;
            EXPECT_EQ(cache.hits_locked(), hits + 1) << k.what << " at delay " << delay;
            const float v = static_cast<float>(statistic);
            expect_lanes(lanes, {v, v, v, v}, k.what);
            // The node in a block, at rows the series partly lacks, gives the same lanes.
            expect_lanes(f.eval_row(node(k.id, {arg}), {0, 1, 2, 40}, delay), {v, v, v, v}, k.what);
        }
        // An aggregate with no child gives NaN in every lane.
        expect_lanes(f.eval(node(k.id), {0, 1, 2, 3}), {fnan, fnan, fnan, fnan}, "statistic without argument");
    }

    // The double is rounded to float only when the lanes are filled.
    struct Sum {
        // A column, its double sum past the history row and the float that the lanes must hold.
        std::vector<double> column;
        double statistic;
        float lanes;
    };
    const float p = std::numeric_limits<float>::infinity();
    // The first row of each column is the history row that the walk skips.
    const Sum sums[] = {
        {{-77.0, 0.1}, 0.1, 0.10000000149011612f},
        {{-77.0, 16777216.0, 1.0}, 16777217.0, 16777216.0f},
        {{-77.0, 1e39}, 1e39, p},
    };
    for (const auto& k : sums) {
        // With history 1 the leading -77 is skipped, so each sum covers only the rows after it.
        Fixture g({{k.column}}, 1);
        g.data.update_statistics();
        Lanes_x4 lanes;
        x(0).aggregate_sum_x4(lanes, g.data, g.context, g.solution, 0);
        EXPECT_EQ(x(0).aggregate_sum(g.data, g.context, &g.solution, 0), k.statistic);
        expect_lanes(lanes, {k.lanes, k.lanes, k.lanes, k.lanes}, "sum rounded once");
    }
}

// ---- random trees: the block path against a per-lane reference ----

const std::vector<double> specials = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 3.0, 0.1, 1e-3, 2.0, 1e39, -1e39,
                                      1e-42, dnan, inf, -inf, 100.0, -0.75, 7.0, 1.5};

// The four-row value of a pointwise node at one lane, written from the operator table.
float reference_op(const Op& o, float a, float b, float k) {
    // n2 is true when either of the first two arguments is NaN, which makes the comparison and
    // logic operators give NaN.
    const bool n2 = std::isnan(a) || std::isnan(b);
    // Turns a comparison result into 1.0f or 0.0f.
    auto t = [](bool v) { return v ? 1.0f : 0.0f; };
    switch (o.id) {
    case op::CONSTANT: return static_cast<float>(o.value);
    case op::INTEGER: return static_cast<float>(o.integer);
    case op::ADD: return a + b;
    case op::SUBTRACT: return a - b;
    case op::MULTIPLY: return a * b;
    case op::DIVIDE: return a / b;
    case op::SIN: return std::sin(a);
    case op::COS: return std::cos(a);
    // Written as a product with -1, the form that the NaN sign check in SinglePrecisionDepartures
    // holds the block path to, and not as a sign flip.
    case op::NEGATE: return -1.0f * a;
    case op::FACTORIAL:
        // a + 1 is formed in double, rounded to float, and passed back as a double to gamma. For a
        // = 3 that is tgamma(4) = 6.
        return static_cast<float>(special::tgamma(static_cast<double>(static_cast<float>(static_cast<double>(a) + 1.0))));
    case op::POW: return std::pow(a, b);
    case op::EXP: return std::exp(a);
    case op::LOG: return std::log(a);
    // A NaN is returned as it is, keeping its sign and payload.
    case op::ABS: return std::isnan(a) ? a : std::fabs(a);
    // A NaN condition compares false, so IF picks its third argument.
    case op::IF: return a > 0 ? b : k;
    case op::EQUATION_EQUAL: case op::EQUAL: return n2 ? fnan : t(a == b);
    case op::LOGISTIC: return 1.0f / (std::exp(-1.0f * a) + 1.0f);
    case op::STEP: return std::isnan(a) ? fnan : t(a > 0);
    case op::SGN: return std::isnan(a) ? fnan : (a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f);
    case op::GAUSS: return std::exp((a * a) * -1.0f);
    // When a NaN is first, the comparison is false and the other value comes back; when a NaN is
    // second, that NaN is returned.
    case op::MIN: return a < b ? a : b;
    case op::MAX: return a > b ? a : b;
    case op::MOD: return static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b)));
    case op::FLOOR: return static_cast<float>(std::floor(static_cast<double>(a)));
    case op::CEIL: return static_cast<float>(std::ceil(static_cast<double>(a)));
    case op::ROUND:
        // The 0.5 is added in float before rounding half away from zero. -2.5f - 0.5f = -3 has
        // ceil -3, and 2.5f + 0.5f = 3 has floor 3.
        return a < 0 ? static_cast<float>(std::ceil(static_cast<double>(a - 0.5f)))
                     : static_cast<float>(std::floor(static_cast<double>(a + 0.5f)));
    case op::TAN: return std::tan(a);
    case op::LESS: return n2 ? fnan : t(a < b);
    case op::LESS_OR_EQUAL: return n2 ? fnan : t(a <= b);
    case op::GREATER: return n2 ? fnan : t(a > b);
    case op::GREATER_OR_EQUAL: return n2 ? fnan : t(a >= b);
    case op::AND: return n2 ? fnan : t(a > 0 && b > 0);
    case op::OR: return n2 ? fnan : t(a > 0 || b > 0);
    case op::XOR: return n2 ? fnan : t((a > 0) != (b > 0));
    case op::NOT: return std::isnan(a) ? fnan : t(a <= 0);
    case op::TANH: return std::tanh(a);
    case op::SQRT: return std::sqrt(a);
    case op::ASIN: return std::asin(a);
    case op::ACOS: return std::acos(a);
    case op::ATAN: return std::atan(a);
    case op::ATAN2: return std::atan2(a, b);
    // A positive argument gives 0, and anything else, NaN included, gives NaN.
    case op::REQUIRE: return a > 0 ? 0.0f : fnan;
    // True when b <= a <= k; a NaN in any of the three arguments gives NaN.
    case op::BETWEEN: return (n2 || std::isnan(k)) ? fnan : t(b <= a && a <= k);
    case op::CONSTRAIN: {
        if (n2 || std::isnan(k)) return fnan;
        // Clamps a below by b after capping it at k: constrain(5, 3, 1) gives m = 1 and then 3.
        const float m = k < a ? k : a;
        return b > m ? b : m;
    }
    case op::ERF: return static_cast<float>(special::erf(static_cast<double>(a)));
    case op::ERFC: return static_cast<float>(special::erfc(static_cast<double>(a)));
    case op::SINH: return std::sinh(a);
    case op::COSH: return std::cosh(a);
    case op::ASINH: return std::asinh(a);
    case op::ACOSH: return std::acosh(a);
    case op::ATANH: return std::atanh(a);
    // The custom operators give 0 whatever their arguments are.
    case op::CUSTOM0: case op::CUSTOM1: case op::CUSTOM2: case op::CUSTOM3: return 0.0f;
    default: return fnan;
    }
}

// Evaluates a tree at one row of one series entirely in float, one operator at a time through
// reference_op. This gives the value that a single lane of the block path must reproduce.
struct Reference {
    const Data_series& s;
    int row;
    float operator()(const Expression& e) const {
        // A variable leaf reads the stored double and rounds it to float, so ±1e39 becomes
        // ±infinity.
        if (e.op.id == op::VARIABLE) {
            const double v = s.value(row, e.op.variable);
            return static_cast<float>(v);
        }
        const std::size_t a = static_cast<std::size_t>(op::arity(e.op.id));
        // Too few children make the node NaN without evaluating them.
        if (e.children.size() < a) return fnan;
        // Slots past the arity stay NaN, so reference_op never sees uninitialised arguments.
        float slot[3] = {fnan, fnan, fnan};
        if (e.children.size() == a) {
            for (std::size_t j = 0; j < a; ++j) slot[j] = (*this)(e.children[j]);
            return reference_op(e.op, slot[0], slot[1], slot[2]);
        }
        // Extra children fold left in pairs with k set to NaN. A subtract of 10, 3 and 2 gives (10
        // - 3) - 2 = 5.
        float r = reference_op(e.op, (*this)(e.children[0]), (*this)(e.children[1]), fnan);
        for (std::size_t j = 2; j < e.children.size(); ++j) r = reference_op(e.op, r, (*this)(e.children[j]), fnan);
        return r;
    }
};

const std::vector<int> unary_ops = {op::SIN, op::COS, op::NEGATE, op::FACTORIAL, op::EXP, op::LOG, op::ABS,
                                    op::LOGISTIC, op::STEP, op::SGN, op::GAUSS, op::FLOOR, op::CEIL, op::ROUND,
                                    op::TAN, op::NOT, op::TANH, op::SQRT, op::ASIN, op::ACOS, op::ATAN,
                                    op::REQUIRE, op::ERF, op::ERFC, op::SINH, op::COSH, op::ASINH, op::ACOSH,
                                    op::ATANH};
// The exponential, logarithm, sine and cosine come from the vector library, which the
// reference does not share: they are checked on their own below.
const std::vector<int> reference_unary_ops = [] {
    std::vector<int> ops;
    for (int id : unary_ops)
        if (id != op::EXP && id != op::LOG && id != op::LOGISTIC && id != op::GAUSS && id != op::SIN &&
            id != op::COS)
            ops.push_back(id);
    return ops;
}();
const std::vector<int> binary_ops = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::POW, op::EQUATION_EQUAL,
                                     op::MIN, op::MAX, op::MOD, op::EQUAL, op::LESS, op::LESS_OR_EQUAL,
                                     op::GREATER, op::GREATER_OR_EQUAL, op::AND, op::OR, op::XOR, op::ATAN2};
const std::vector<int> ternary_ops = {op::IF, op::BETWEEN, op::CONSTRAIN};

// Builds a tree of pointwise operators only. A leaf comes at depth 0 or with probability 0.2: 45%
// a variable, 45% a special constant and 10% an integer constant from -3 to 3. Otherwise the node
// is unary 35% of the time, binary 55% and ternary 10%.
Expression random_pointwise(Rand48& g, int depth, int variables, const std::vector<int>& unary = unary_ops) {
    if (depth == 0 || g.uniform01() < 0.2) {
        const double u = g.uniform01();
        if (u < 0.45) return x(static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(variables))));
        if (u < 0.9) return c(specials[g.uniform_index(static_cast<std::uint32_t>(specials.size()))]);
        return Expression(Op::integer_constant(static_cast<int>(g.uniform_index(7)) - 3));
    }
    const double u = g.uniform01();
    if (u < 0.35) {
        // Children are drawn before their operator, so that every compiler draws one sequence.
        Expression child = random_pointwise(g, depth - 1, variables, unary);
        return node(unary[g.uniform_index(static_cast<std::uint32_t>(unary.size()))], {std::move(child)});
    }
    // u is in [0.35, 1) here: below 0.9 the node is binary, and from 0.9 up it is ternary.
    const int kids = u < 0.9 ? 2 : 3;
    const std::vector<int>& ops = kids == 2 ? binary_ops : ternary_ops;
    std::vector<Expression> children;
    for (int j = 0; j < kids; ++j) children.push_back(random_pointwise(g, depth - 1, variables, unary));
    // Now and then an n-ary sum or product, folded left.
    if (kids == 2 && g.uniform01() < 0.1) {
        children.push_back(random_pointwise(g, depth - 1, variables, unary));
        return node(g.uniform01() < 0.5 ? op::ADD : op::SUBTRACT, std::move(children));
    }
    return node(ops[g.uniform_index(static_cast<std::uint32_t>(ops.size()))], std::move(children));
}

// 30% of the values come from the specials, and the rest are uniform in [-4, 4).
std::vector<double> random_column(Rand48& g, int rows) {
    std::vector<double> v;
    for (int r = 0; r < rows; ++r)
        v.push_back(g.uniform01() < 0.3 ? specials[g.uniform_index(static_cast<std::uint32_t>(specials.size()))]
                                        : (g.uniform01() - 0.5) * 8.0);
    return v;
}

TEST(FourRowBlock, RandomTreesMatchAPerLaneReference) {
    Rand48 g(2024);
    // Three columns of 30 rows in one series, with the default 10 history rows.
    Fixture f({{random_column(g, 30), random_column(g, 30), random_column(g, 30)}});
    int compared = 0;
    for (int t = 0; t < 400; ++t) {
        const Expression e = random_pointwise(g, 5, 3, reference_unary_ops);
        std::array<int, 4> rows;
        // Rows run from -2 to 31, while the series holds rows 0 to 29.
        for (int& r : rows) r = static_cast<int>(g.uniform_index(34)) - 2;  // a few rows outside the series
        const Lanes_x4 got = f.eval(e, rows);
        for (int j = 0; j < 4; ++j) {
            // The reference for lane j runs at the row stored at position 3 - j.
            const float want = Reference{f.data.series[0], rows[static_cast<std::size_t>(3 - j)]}(e);
            ASSERT_TRUE(same(got[j], want)) << "tree " << t << " lane " << j << ": " << got[j] << " vs " << want;
            ++compared;
        }
    }
    // 400 trees of four lanes each; a shortfall means an assertion stopped the loop early.
    EXPECT_EQ(compared, 1600);
}

// Trees whose every value is a small integer are exact in both precisions, so the four-row
// evaluator at a delay offset must give, lane by lane, the scalar evaluator's value at that
// lane's row: a check of the offsets, expansions and lane order that owes nothing to the
// four-row code. Medians, min and max are left out: with NaN among their inputs the paths
// differ by design.
Expression random_integer_tree(Rand48& g, int depth) {
    const double u = g.uniform01();
    if (depth == 0 || u < 0.2) {
        if (g.uniform01() < 0.7) return x(static_cast<int>(g.uniform_index(3)));
        // Constants from -2 to 2 keep every intermediate value a small integer.
        return c(static_cast<double>(g.uniform_index(5)) - 2.0);
    }
    if (u < 0.35) {
        Expression child = random_integer_tree(g, depth - 1);
        // Delays from -3 to 3 read rows both before and after the lane's row.
        return with_n(op::DELAY, static_cast<int>(g.uniform_index(7)) - 3, {std::move(child)});
    }
    if (u < 0.45) {
        const int column = static_cast<int>(g.uniform_index(4));
        // Column 3 does not exist in the three-column fixture below, and the offset runs from -4
        // to 4.
        return with_n(op::DELAY_COLUMN, static_cast<int>(g.uniform_index(9)) - 4, {}, column);
    }
    if (u < 0.55) {
        Expression a = random_integer_tree(g, depth - 1);
        Expression b = random_integer_tree(g, depth - 1);
        // The call goes to equation 0 or 1 with two arguments.
        return call(static_cast<int>(g.uniform_index(2)), {std::move(a), std::move(b)});
    }
    static const int ops[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::LESS, op::IF};
    const int id = ops[g.uniform_index(5)];
    std::vector<Expression> kids;
    for (int j = 0; j < op::arity(id); ++j) kids.push_back(random_integer_tree(g, depth - 1));
    return node(id, std::move(kids));
}

TEST(FourRowBlock, RowEvaluatorMatchesTheScalarOneOnExactValues) {
    Rand48 g(31);
    std::vector<std::vector<double>> cols(3);
    for (auto& col : cols)
        for (int r = 0; r < 16; ++r) col.push_back(static_cast<double>(g.uniform_index(5)) - 2.0);
    Fixture f({cols}, 5);
    // Equation 0 applies its own delay. Equation 1 calls equation 0, so calls nest two deep.
    f.add_equation(node(op::SUBTRACT, {x(0), with_n(op::DELAY, 1, {x(1)})}), 2);
    f.add_equation(node(op::MULTIPLY, {x(1), call(0, {x(0), c(1)})}), 2);
    const Data_series& s = f.data.series[0];
    int numbers = 0;
    for (int t = 0; t < 300; ++t) {
        const Expression e = random_integer_tree(g, 4);
        std::array<int, 4> rows;
        // Rows run from -1 to 16 and delays from -2 to 2, so lanes fall both inside and outside
        // the 16 rows.
        for (int& r : rows) r = static_cast<int>(g.uniform_index(18)) - 1;
        const int delay = static_cast<int>(g.uniform_index(5)) - 2;
        Row_ref_x4 ref;
        ref.series = &s;
        std::copy(rows.begin(), rows.end(), ref.rows);
        Lanes_x4 got;
        e.evaluate_row_x4(got, f.data, 0, rows.data(), ref, f.context, f.solution, delay);
        for (int j = 0; j < 4; ++j) {
            const int row = rows[static_cast<std::size_t>(3 - j)];
            // The scalar reference runs at that lane's row with the same delay, and its double is
            // rounded once to compare.
            const double want = e.evaluate_row(f.data, 0, row, Row_ref{&s, row}, f.context, &f.solution, delay);
            ASSERT_TRUE(same(got[j], static_cast<float>(want))) << "tree " << t << " lane " << j << ": " << got[j] << " vs " << want;
            // Counts lanes with numbers, so a run where every lane was NaN cannot pass.
            numbers += !std::isnan(want);
        }
    }
    EXPECT_GT(numbers, 300);
}

TEST(FourRowBlock, VectorFunctionsStayWithinTwoUnitsInTheLastPlace) {
    // Maps the bits of a float to an integer that is ordered like the values. Negatives become
    // minus their magnitude bits, so both zeros map to 0 and neighbouring floats differ by 1.
    auto ordinal = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? -static_cast<std::int64_t>(i & 0x7fffffff) : static_cast<std::int64_t>(i);
    };
    const char* names[4] = {"exp ", "log ", "sin ", "cos "};
    // Every 4099th bit pattern: both signs, subnormals, the overflow and underflow edges, and
    // arguments on both sides of the range where sin and cos hand over to the standard ones.
    for (std::uint64_t b = 0; b < (1ull << 32); b += 4099) {
        const auto u = static_cast<std::uint32_t>(b);
        float v;
        std::memcpy(&v, &u, sizeof v);
        const Lanes_x4 lanes = {v, v, v, v};
        // All four lanes hold the same value, and lane 0 is checked.
        const float got[4] = {x4::exp(lanes)[0], x4::log(lanes)[0], x4::sin(lanes)[0], x4::cos(lanes)[0]};
        const double d = static_cast<double>(v);
        const float want[4] = {static_cast<float>(std::exp(d)), static_cast<float>(std::log(d)),
                               static_cast<float>(std::sin(d)), static_cast<float>(std::cos(d))};
        for (int k = 0; k < 4; ++k) {
            // NaN, infinities and exact zeros must match exactly, including the sign unless the
            // expected value is NaN; the others may be at most two floats apart.
            if (std::isnan(want[k]) || std::isinf(want[k]) || std::isinf(got[k]) || want[k] == 0.0f)
                ASSERT_TRUE(same(got[k], want[k]) && (std::isnan(want[k]) || std::signbit(got[k]) == std::signbit(want[k])))
                    << names[k] << v;
            else
                ASSERT_LE(std::llabs(ordinal(got[k]) - ordinal(want[k])), 2) << names[k] << v;
        }
    }
    Fixture f({{{0.0, 1.0}}});
    const std::array<int, 4> rows{0, 0, 0, 0};
    const float p = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Expression e;
        float want;
    };
    // exp(89) exceeds the float range and gives infinity. logistic(1000) is 1 / (exp(-1000) + 1) =
    // 1 / (0 + 1) = 1. log(-0) is -infinity.
    const std::vector<Case> cases = {
        {"exp(0)", node(op::EXP, {c(0)}), 1.0f},       {"exp(-inf)", node(op::EXP, {c(-inf)}), 0.0f},
        {"exp(89)", node(op::EXP, {c(89)}), p},        {"exp(NaN)", node(op::EXP, {c(dnan)}), fnan},
        {"log(1)", node(op::LOG, {c(1)}), 0.0f},       {"log(-0)", node(op::LOG, {c(-0.0)}), -p},
        {"log(-1)", node(op::LOG, {c(-1)}), fnan},     {"log(inf)", node(op::LOG, {c(inf)}), p},
        {"logistic(0)", node(op::LOGISTIC, {c(0)}), 0.5f}, {"logistic(1000)", node(op::LOGISTIC, {c(1000)}), 1.0f},
        {"gauss(0)", node(op::GAUSS, {c(0)}), 1.0f},   {"gauss(NaN)", node(op::GAUSS, {c(dnan)}), fnan},
        {"sin(-0)", node(op::SIN, {c(-0.0)}), -0.0f},  {"sin(inf)", node(op::SIN, {c(inf)}), fnan},
        {"cos(0)", node(op::COS, {c(0)}), 1.0f},       {"cos(NaN)", node(op::COS, {c(dnan)}), fnan},
    };
    for (const auto& k : cases) expect_lanes(f.eval(k.e, rows), {k.want, k.want, k.want, k.want}, k.what);
}

// ---- the node-major program against the per-entry evaluation ----

Expression random_any(Rand48& g, int depth, int equations) {
    // Draws trees that mix windows, column forms, calls, odd nodes and pointwise operators, some
    // of them malformed on purpose. The evaluator must give the same lanes on every path for
    // these.
    const double u = g.uniform01();
    // Window lengths run from -2 to 4, so zero and negative lengths come up too.
    if (depth > 0 && u < 0.12) {
        static const int windows[] = {op::DELAY, op::SMA, op::WMA, op::MMA, op::SMM};
        Expression child = random_any(g, depth - 1, equations);
        const int n = static_cast<int>(g.uniform_index(7)) - 2;
        return with_n(windows[g.uniform_index(5)], n, {std::move(child)});
    }
    // Column indices run from -1 to 3 and offsets from -4 to 4.
    if (u < 0.18) {
        static const int columns[] = {op::DELAY_COLUMN, op::SMA_COLUMN, op::WMA_COLUMN, op::MMA_COLUMN, op::SMM_COLUMN};
        const int column = static_cast<int>(g.uniform_index(5)) - 1;
        const int n = static_cast<int>(g.uniform_index(9)) - 4;
        return with_n(columns[g.uniform_index(5)], n, {}, column);
    }
    // 0 to 3 arguments for any equation from 0 to `equations`. One call in ten subtracts 1 from
    // the index, so -1 is possible.
    if (depth > 0 && u < 0.25) {
        std::vector<Expression> args;
        const int k = static_cast<int>(g.uniform_index(4));
        for (int j = 0; j < k; ++j) args.push_back(random_any(g, depth - 1, equations));
        const int equation = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(equations + 1)));
        return call(equation - (g.uniform01() < 0.1), args);
    }
    // These nodes take either no child or, for three of them, one small pointwise child; they test
    // operators that are invalid or that ignore the row.
    if (u < 0.28) {
        static const int odd[] = {op::ROW_COUNT, op::D, 90, op::VARIABLES, op::SIN, op::MEAN, op::MEDIAN};
        const int id = odd[g.uniform_index(7)];
        const bool argument = id == op::VARIABLES || id == op::MEAN || id == op::MEDIAN;
        return argument ? node(id, {random_pointwise(g, 1, 3)}) : node(id);
    }
    // The leaf may be x3, beyond the three columns of the fixture below.
    if (depth == 0 || u < 0.4) return random_pointwise(g, 0, 4);
    const bool binary = g.uniform01() < 0.7;
    std::vector<Expression> kids;
    for (int j = 0; j < (binary ? 2 : 1); ++j) kids.push_back(random_any(g, depth - 1, equations));
    if (binary) return node(binary_ops[g.uniform_index(static_cast<std::uint32_t>(binary_ops.size()))], std::move(kids));
    return node(unary_ops[g.uniform_index(static_cast<std::uint32_t>(unary_ops.size()))], std::move(kids));
}

TEST(FourRowProgram, EveryLaneMatchesThePerEntryEvaluation) {
    Rand48 g(77);
    // Two series of 25 and 9 rows with 4 history rows, so entries reach rows near both ends of
    // each.
    Fixture f({{random_column(g, 25), random_column(g, 25), random_column(g, 25)},
               {random_column(g, 9), random_column(g, 9), random_column(g, 9)}},
              4);
    // Equation 0 is fixed as x0 * x1 - sin(x2) over three variables.
    f.add_equation(node(op::SUBTRACT, {node(op::MULTIPLY, {x(0), x(1)}), node(op::SIN, {x(2)})}), 3);
    for (int eq = 1; eq < 3; ++eq) {
        // Bodies may call themselves: as register code such a call is NaN, expanded it is a cycle.
        Expression body = random_any(g, 4, eq);
        while (!has_enough_children(body)) body = random_any(g, 4, eq);
        f.add_equation(body, 3);
    }
    // An equation whose used flags stop short of its code: the instructions past them are not
    // run, and a program that kept registers from an earlier, larger compilation must not read
    // them either.
    {
        Expression body = random_any(g, 4, 3);
        while (!has_enough_children(body)) body = random_any(g, 4, 3);
        f.add_equation(body, 3);
        // The used flags are cut to half their length, so the equation's later instructions have
        // no flag.
        auto& used = f.solution.equations.back().used;
        used.resize(used.size() / 2);
    }
    evo::Predictor p;
    // Seven predictor entries, each picking series 0 or 1 and four rows from -1 to two past the
    // last row.
    for (int e = 0; e < 7; ++e) {
        evo::Predictor_entry entry;
        entry.series = static_cast<std::int32_t>(g.uniform_index(2));
        const int rows = f.data.series[static_cast<std::size_t>(entry.series)].row_count();
        for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(rows + 3))) - 1;
        p.entries.push_back(entry);
    }
    // One output block per predictor entry, filled by program.run.
    std::vector<Lanes_x4> out(p.size());
    Program_x4 program;
    int numbers = 0;
    for (int t = 0; t < 300; ++t) {
        // Every third tree is a call at the top, the shape that scoring evaluates most.
        Expression e = random_any(g, 5, 3);
        // The call has three arguments and an index from 0 to 3, so index 3, one past the last
        // equation, also comes up.
        if (t % 3 == 0) {
            Expression a = random_any(g, 2, 3);
            Expression b = random_any(g, 2, 3);
            e = call(static_cast<int>(g.uniform_index(4)), {std::move(a), std::move(b), x(2)});
        }
        // One program recompiled for every tree, and run twice: both reuse their storage.
        program.compile(e, f.context, f.solution);
        for (int pass = 0; pass < 2; ++pass) {
            program.run(f.data, p, out.data());
            for (std::size_t k = 0; k < p.size(); ++k) {
                // The reference evaluates the same tree at the entry's series and rows through
                // evaluate_x4.
                const Lanes_x4 want = f.eval(e, p.entries[k].rows, p.entries[k].series);
                // Bitwise comparison, so NaN positions and signed zeros must match too.
                ASSERT_EQ(std::memcmp(&out[k], &want, sizeof want), 0)
                    << "tree " << t << " entry " << k << ": " << lanes_text(out[k]) << " vs " << lanes_text(want);
                for (int j = 0; j < 4; ++j) numbers += !std::isnan(want[j]);
            }
        }
    }
    // Many lanes must hold numbers, or the comparison would prove little.
    EXPECT_GT(numbers, 300 * 7 * 2 * 4 / 4);
}

}  // namespace
