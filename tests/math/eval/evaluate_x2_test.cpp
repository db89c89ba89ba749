/*
 * Tests the two-row evaluation paths of Expression: apply_op_x2 for one operator on given lane
 * values, evaluate_x2 and evaluate_row_x2 for a tree on a pair of rows, the chunked
 * Series_evaluator_x2 across a series, and evaluate_x4 on four rows in single precision. Lane 0
 * holds the row passed second (r1) and lane 1 the row passed first (r0), so each comparison with
 * evaluate_scalar, evaluate_row or evaluate_at maps lane 0 to r1. Block bundles data, context and
 * solution so one call evaluates a pair; random_tree also draws invalid ids and wrong child
 * counts; holds_departure filters out the nodes whose pair values differ from the scalar ones by
 * rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/eval/series_evaluator_x2.hpp"
#include "math/model/solution.hpp"
#include "math/eval/value_cache.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Raw bit comparison, which tells -0.0 from 0.0 and one NaN payload from another.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One series whose column j holds value(row, j).
Data_set make_data(int rows, int cols, const std::function<double(int, int)>& value) {
    Data_set d;
    Data_series s;
    s.columns.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    // value is called column by column, so a generator that draws random numbers fills all of
    // column 0 first.
    for (int j = 0; j < cols; ++j)
        for (int r = 0; r < rows; ++r) s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(j)) = value(r, j);
    d.series.push_back(std::move(s));
    d.update_statistics();
    return d;
}

// Variable j reads data column j. The history is stored as given, negative values included.
Context make_context(int variables, int history = 0) {
    Context ctx;
    for (int j = 0; j < variables; ++j) ctx.add_variable("x" + std::to_string(j), j);
    ctx.history_rows = history;
    return ctx;
}

// A two-row block over series 0 of a data set.
struct Block {
    const Data_set& data;
    const Context& context;
    const evo::Solution& solution;

    // The tests read the returned value; v is only the out slot that evaluate_x2 takes.
    __m128d eval(const Expression& e, int r0, int r1) const {
        const int rows[2] = {r0, r1};
        __m128d v;
        return e.evaluate_x2(v, data, 0, rows, Row_ref_x2{&data.series[0], r0, r1}, context, solution);
    }
    __m128d eval_row(const Expression& e, int r0, int r1, int delay) const {
        const int rows[2] = {r0, r1};
        __m128d v;
        return e.evaluate_row_x2(v, data, 0, rows, Row_ref_x2{&data.series[0], r0, r1}, context, solution, delay);
    }
    // Arguments default to NaN in both lanes and the rows default to 0.
    __m128d apply(const Op& o, __m128d a0, __m128d a1 = nan_x2(), __m128d a2 = nan_x2(), int r0 = 0,
                  int r1 = 0) const {
        const int rows[2] = {r0, r1};
        const __m128d args[3] = {a0, a1, a2};
        __m128d v;
        return Expression::apply_op_x2(o, v, data, 0, rows, Row_ref_x2{&data.series[0], r0, r1}, context, args);
    }
};

// Each lane must match by bits, or both must be NaN: -0.0 against 0.0 fails, while two NaNs with
// different payloads pass.
void expect_lanes(__m128d v, double l0, double l1) {
    EXPECT_TRUE(same_bits(lane0(v), l0) || (std::isnan(l0) && std::isnan(lane0(v)))) << lane0(v) << " vs " << l0;
    EXPECT_TRUE(same_bits(lane1(v), l1) || (std::isnan(l1) && std::isnan(lane1(v)))) << lane1(v) << " vs " << l1;
}

}  // namespace

TEST(OperatorSwitchX2, LanesFollowTheScalarTableWithItsDepartures) {
    const Data_set data = make_data(4, 2, [](int r, int j) { return 10.0 * r + j; });
    const Context ctx = make_context(2);
    const evo::Solution sol;
    const Block b{data, ctx, sol};

    // EQUAL with a NaN in one lane gives NaN only in that lane. IF with a NaN condition takes the
    // third argument (7) in that lane, while a condition of 2 takes the second (5).
    expect_lanes(b.apply(Op(op::EQUAL), lanes_x2(1, NaN), lanes_x2(1, 2)), 1, NaN);
    expect_lanes(b.apply(Op(op::IF), lanes_x2(NaN, 2), lanes_x2(5, 5), lanes_x2(7, 7)), 7, 5);
    // FACTORIAL(0.5) must come within 1e-15 of sqrt(pi) / 2, while -1 has no value.
    const __m128d factorial = b.apply(Op(op::FACTORIAL), lanes_x2(-1, 0.5));
    EXPECT_TRUE(std::isnan(lane0(factorial)));
    EXPECT_NEAR(lane1(factorial), std::sqrt(M_PI) / 2, 1e-15);
    expect_lanes(b.apply(Op(op::CUSTOM1), lanes_x2(3, NaN)), 0, 0);
    // 1 / 0 gives +inf in lane 0 and 0 / 0 gives NaN in lane 1.
    expect_lanes(b.apply(Op(op::DIVIDE), lanes_x2(1, 0), lanes_x2(0, 0)), inf, NaN);
    // MIN(0.0, -0.0) must return -0.0 exactly, and a NaN operand gives NaN in its lane.
    expect_lanes(b.apply(Op(op::MIN), lanes_x2(0.0, NaN), lanes_x2(-0.0, 3)), -0.0, NaN);
    // These ids, among them -1 and 1000 and the tree-level nodes D, CALL, MEAN, DELAY and
    // ROW_COUNT, give NaN in both lanes when applied as a single operator.
    for (int id : {83, -1, 1000, int(op::D), int(op::CALL), int(op::MEAN), int(op::DELAY), int(op::ROW_COUNT)})
        expect_lanes(b.apply(Op(static_cast<op::OP_ID>(id)), lanes_x2(1, 2), lanes_x2(1, 2)), NaN, NaN);

    // Negation multiplies by -1: zero becomes -0 and a NaN keeps its sign bit.
    const double negative_nan = -NaN;
    const __m128d neg = b.apply(Op(op::NEGATE), lanes_x2(0.0, negative_nan));
    EXPECT_TRUE(same_bits(lane0(neg), -0.0));
    EXPECT_TRUE(same_bits(lane1(neg), negative_nan));
}

TEST(OperatorSwitchX2, VariableSources) {
    const Data_set data = make_data(4, 2, [](int r, int j) { return 10.0 * r + j; });
    const Context ctx = make_context(2);
    const evo::Solution sol;
    const Block b{data, ctx, sol};

    // The tree source reads the block's rows: lane 0 row r1, lane 1 row r0.
    expect_lanes(b.apply(Op::var(1), nan_x2(), nan_x2(), nan_x2(), 3, 2), 21, 31);
    // Rows -1 and 4 lie outside the four rows and read NaN in their own lane only; variables -1
    // and 2 lie outside the two columns and are NaN in both lanes.
    expect_lanes(b.apply(Op::var(0), nan_x2(), nan_x2(), nan_x2(), 0, -1), NaN, 0);
    expect_lanes(b.apply(Op::var(0), nan_x2(), nan_x2(), nan_x2(), 4, 3), 30, NaN);
    for (int v : {-1, 2}) expect_lanes(b.apply(Op::var(v), nan_x2(), nan_x2(), nan_x2(), 1, 0), NaN, NaN);

    const int rows[2] = {0, 0};
    const __m128d none[3] = {nan_x2(), nan_x2(), nan_x2()};
    __m128d v;
    Call_slots_x2 small;
    // Slot j holds j in lane 0 and -j in lane 1, so a read shows which slot it came from.
    for (int j = 0; j < small_call_slots; ++j) small.slot[j] = lanes_x2(j, -j);
    // var 199 reads slot 199; index 200 and index -1 give NaN.
    expect_lanes(Expression::apply_op_x2(Op::var(199), v, data, 0, rows, small, ctx, none), 199, -199);
    for (int bad : {200, -1}) expect_lanes(Expression::apply_op_x2(Op::var(bad), v, data, 0, rows, small, ctx, none), NaN, NaN);

    __m128d slots[250];
    for (int j = 0; j < 250; ++j) slots[j] = lanes_x2(j, j);
    // Counted_slots_x2 bounds reads by its count of 250: index 249 reads a slot, while 250 gives
    // NaN.
    const Counted_slots_x2 counted{slots, 250};
    expect_lanes(Expression::apply_op_x2(Op::var(249), v, data, 0, rows, counted, ctx, none), 249, 249);
    expect_lanes(Expression::apply_op_x2(Op::var(250), v, data, 0, rows, counted, ctx, none), NaN, NaN);
}

TEST(PairLanesSort, SortsEachLaneAroundItsNaNs) {
    __m128d v[4] = {lanes_x2(3, 4), lanes_x2(NaN, 1), lanes_x2(1, 3), lanes_x2(2, 2)};
    // Each lane is sorted on its own. Lane 1 (4, 1, 3, 2) becomes 1, 2, 3, 4. In lane 0 (3, NaN,
    // 1, 2) the NaN keeps position 1 and the other values fill the remaining positions in order:
    // 1, NaN, 2, 3.
    pair_lanes_sort(v, 4);
    const double lane0_sorted[4] = {1, NaN, 2, 3};
    const double lane1_sorted[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) expect_lanes(v[i], lane0_sorted[i], lane1_sorted[i]);
    // A count of zero is also passed and must return without failing.
    pair_lanes_sort(v, 0);
}

namespace {

// Random trees over every operator id, with odd child counts, windows, calls and bad ids.
Expression random_tree(Rand48& g, int depth) {
    // Leaves appear at depth 0, or with chance 0.2, as one of six cases.
    const double p = g.uniform01();
    if (depth == 0 || p < 0.2) {
        switch (g.uniform_index(6)) {
        // floor(u * 8 - 4) lies between -4 and 3, so the constants are halves from -2 to 1.5.
        case 0: return c(std::floor(g.uniform01() * 8 - 4) / 2);
        case 1: return Expression(Op::integer_constant(static_cast<int>(g.uniform_index(5)) - 2));
        case 2: {
            // A node drawn from a fixed id list, with index -1 to 3 and integer -2 to 4, so some
            // indexes and lengths are out of range.
            Expression w(Op(static_cast<op::OP_ID>(std::vector<int>{45, 46, 72, 73, 74}[g.uniform_index(5)])));
            w.op.index = static_cast<int>(g.uniform_index(5)) - 1;
            w.op.integer = static_cast<int>(g.uniform_index(7)) - 2;
            return w;
        }
        // Three of the six cases give a variable from x-1 to x3; x-1 and x3 lie outside the three
        // columns.
        default: return x(static_cast<int>(g.uniform_index(5)) - 1);
        }
    }
    // Inner ids run from -1 to 83 uniformly, or, with chance 0.5, come from a fixed list.
    int id = static_cast<int>(g.uniform_index(85)) - 1;
    if (g.uniform01() < 0.5) id = std::vector<int>{3, 4, 5, 6, 9, 15, 27, 34, 47, 48, 21}[g.uniform_index(11)];
    Expression e(Op(static_cast<op::OP_ID>(id)));
    if (op::has_integer(id)) e.op.integer = static_cast<int>(g.uniform_index(7)) - 2;
    // Call indexes run from -1 to 2, and with two equations both -1 and 2 are out of range.
    if (id == op::CALL) e.op.index = static_cast<int>(g.uniform_index(4)) - 1;
    // Invalid ids start with no children and calls with 0 to 3 children. Below 0.1 a node that has
    // children loses one; otherwise, below 0.25, it gains one.
    int k = op::is_valid(id) ? op::arity(id) : 0;
    if (id == op::CALL) k = static_cast<int>(g.uniform_index(4));
    const double q = g.uniform01();
    if (q < 0.1 && k > 0) --k;
    else if (q < 0.25) ++k;
    for (int j = 0; j < k; ++j) e.children.push_back(random_tree(g, depth - 1));
    return e;
}

// Prints each node's id, integer, index and variable, then its children, for use in failure
// messages.
std::string dump(const Expression& e) {
    std::string s = std::to_string(e.op.id) + "[" + std::to_string(e.op.integer) + "," + std::to_string(e.op.index) + "," + std::to_string(e.op.variable) + "](";
    for (auto& k : e.children) s += dump(k) + " ";
    return s + ")";
}

double random_value(Rand48& g) {
    const double p = g.uniform01();
    // 4% NaN, 2% +inf, 2% -inf and 2% -0.0; otherwise a multiple of 1/8 from -4 to 3.875.
    if (p < 0.04) return NaN;
    if (p < 0.06) return inf;
    if (p < 0.08) return -inf;
    if (p < 0.10) return -0.0;
    return std::floor(g.uniform01() * 64 - 32) / 8;
}

evo::Solution random_solution(Rand48& g) {
    evo::Solution sol;
    // Equation 0 is x0 * x1 + 1; equation 1 is a random tree, redrawn until has_enough_children
    // accepts it.
    sol.equations.push_back(equation(node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), c(1)})));
    Expression body = random_tree(g, 3);
    while (!has_enough_children(body)) body = random_tree(g, 3);
    sol.equations.push_back(equation(body));
    return sol;
}

}  // namespace

// Across 12 rounds of row counts and history values 0, 3 and -2, 40 random trees per round go
// through Series_evaluator_x2, and each output must match evaluate_x2 on the same pair. Round 1,
// with 2 rows and 3 history rows, must produce no values.
TEST(SeriesEvaluatorX2, MatchesPairwiseEvaluationBitForBit) {
    Rand48 g(2024);
    for (int round = 0; round < 12; ++round) {
        const int rows = std::vector<int>{1, 2, 37, 600, 513, 7}[round % 6];
        const Data_set data = make_data(rows, 3, [&](int, int) { return random_value(g); });
        Context ctx = make_context(3, std::vector<int>{0, 3, -2}[round % 3]);
        ctx.equation_count = 2;
        ctx.equation_contexts = {make_context(2, 4), make_context(3, 0)};
        const evo::Solution sol = random_solution(g);
        const Block b{data, ctx, sol};
        for (int t = 0; t < 40; ++t) {
            const Expression e = random_tree(g, 4);
            Series_evaluator_x2 series(e);
            std::vector<double> out(static_cast<std::size_t>(rows) + 1, 12345.0);
            // A negative history starts output at row 0.
            const std::size_t first = static_cast<std::size_t>(std::max(ctx.history_rows, 0));
            const std::size_t n = series.evaluate(out.data(), data, 0, ctx, sol);
            ASSERT_EQ(n, first < static_cast<std::size_t>(rows) ? rows - first : 0);
            EXPECT_EQ(out[n], 12345.0);
            for (std::size_t k = first; k < static_cast<std::size_t>(rows); k += 2) {
                const int r1 = static_cast<int>(k);
                const int r0 = k + 1 < static_cast<std::size_t>(rows) ? r1 + 1 : r1;
                const __m128d v = b.eval(e, r0, r1);
                ASSERT_TRUE(same_bits(out[k - first], lane0(v))) << "round " << round << " tree " << t << " row " << k;
                // A leftover row paired with itself fills only one output slot, and both lanes of
                // the pair must agree.
                if (r0 != r1) ASSERT_TRUE(same_bits(out[k + 1 - first], lane1(v))) << "round " << round << " tree " << t << " " << dump(e) << " " << out[k+1-first] << " " << lane1(v);
                else EXPECT_TRUE(same_bits(lane0(v), lane1(v)));
            }
        }
    }
}

// One evaluator prepared for tree after tree, on series of varied lengths, gives every row the
// bits that a fresh evaluator gives it: nothing left from an earlier tree or range shows.
TEST(SeriesEvaluatorX2, PreparedAgainGivesWhatAFreshOneGives) {
    Rand48 g(77);
    // One evaluator lives through all rounds, whose series grow and shrink (600, 3, 1025 rows, and
    // so on), and is only prepared again for each tree.
    Series_evaluator_x2 reused;
    for (int round = 0; round < 12; ++round) {
        const int rows = std::vector<int>{600, 3, 1025, 37, 2, 513}[round % 6];
        const Data_set data = make_data(rows, 3, [&](int, int) { return random_value(g); });
        Context ctx = make_context(3, std::vector<int>{0, 3, -2}[round % 3]);
        ctx.equation_count = 2;
        ctx.equation_contexts = {make_context(2, 4), make_context(3, 0)};
        const evo::Solution sol = random_solution(g);
        for (int t = 0; t < 40; ++t) {
            const Expression e = random_tree(g, 1 + t % 5);
            Series_evaluator_x2 fresh(e);
            reused.prepare(e);
            std::vector<double> want(static_cast<std::size_t>(rows) + 1, 12345.0), got = want;
            const std::size_t n = fresh.evaluate(want.data(), data, 0, ctx, sol);
            ASSERT_EQ(reused.evaluate(got.data(), data, 0, ctx, sol), n);
            // k runs through n as well, so the slot after the last row is compared too: both
            // evaluators must leave 12345 there.
            for (std::size_t k = 0; k <= n; ++k)
                ASSERT_TRUE(same_bits(got[k], want[k])) << "round " << round << " tree " << t << " row " << k << " " << dump(e);
        }
    }
}

TEST(EvaluateRowX2, DelaysAndWindowsPerLane) {
    // Column 0 holds 10 * row; column 1 the window values 1, 2, 4, then NaN at row 3.
    const Data_set data = make_data(14, 2, [](int r, int j) {
        if (j == 0) return 10.0 * r;
        const double w[4] = {1, 2, 4, NaN};
        return r < 4 ? w[r] : 3.0 * r;
    });
    const Context ctx = make_context(2, 10);
    const evo::Solution sol;
    const Block b{data, ctx, sol};

    // Lane 0 reads row 5 (50) and lane 1 reads row 6 (60).
    expect_lanes(b.eval(x(0), 6, 5), 50, 60);
    expect_lanes(b.eval(x(0), 5, 5), 50, 50);
    // With delay 1, lane 0 reads row -1, which is NaN, and lane 1 reads row 0.
    expect_lanes(b.eval_row(x(0), 1, 0, 1), NaN, 0);
    // DELAY 2 looks two rows back: row 8 reads row 6 (60) and row 9 reads row 7 (70). DELAY -2
    // looks two rows ahead instead.
    expect_lanes(b.eval(with_n(op::DELAY, 2, {x(0)}), 9, 8), 60, 70);
    expect_lanes(b.eval(with_n(op::DELAY, -2, {x(0)}), 9, 8), 100, 110);
    expect_lanes(b.eval(with_n(op::SMA, 0, {x(0)}), 9, 8), NaN, NaN);
    // SMA 2 at row 8 averages rows 7 and 8: (70 + 80) / 2 = 75. A window of 0 has no value.
    expect_lanes(b.eval(with_n(op::SMA, 2, {x(0)}), 9, 8), 75, 85);
    // WMA 3 at row 2 weights 4, 2 and 1 by 3, 2 and 1, over 6. At row 3 the window takes in the
    // NaN, so lane 1 is NaN.
    expect_lanes(b.eval(with_n(op::WMA, 3, {x(1)}), 3, 2), (3 * 4.0 + 2 * 2 + 1 * 1) / 6, NaN);
    // MMA 1 is the row's own value.
    expect_lanes(b.eval(with_n(op::MMA, 1, {x(0)}), 9, 8), 80, 90);
    expect_lanes(b.eval(with_n(op::MMA, 0, {x(0)}), 9, 8), NaN, NaN);
    // smm over (newest first) lane 0: 4, 2, 1 and lane 1: NaN, 4, 2; the NaN stays first and
    // 4, 2 are sorted behind it.
    expect_lanes(b.eval(with_n(op::SMM, 3, {x(1)}), 3, 2), 2, 2);
    expect_lanes(b.eval(with_n(op::SMM, 2, {x(1)}), 3, 2), 4, 4);
    expect_lanes(b.eval(with_n(op::SMM, 0, {x(1)}), 3, 2), NaN, NaN);

    // Windows longer than the series (14 rows), as on the row evaluator: over a child that reads
    // no data they keep its value, over one that reads data they are NaN.
    expect_lanes(b.eval(with_n(op::SMA, 21, {c(1.5)}), 9, 8), 1.5, 1.5);
    expect_lanes(b.eval(with_n(op::SMM, 1 << 30, {c(4)}), 9, 8), 4, 4);
    expect_lanes(b.eval(with_n(op::WMA, 100, {node(op::ADD, {c(1), c(2)})}), 9, 8), 3, 3);
    expect_lanes(b.eval(with_n(op::SMA, 21, {node(op::MULTIPLY, {x(0), c(1)})}), 9, 8), NaN, NaN);
    // A 40-row window over 14 rows gives the same result at every row, so the value that
    // evaluate_at gives at row 9 is expected in both lanes.
    for (int id : {op::SMA, op::WMA, op::MMA, op::SMM})
        for (const Expression& child : {c(0.1), node(op::SIN, {c(2)}), x(0)}) {
            const Expression w = with_n(static_cast<op::OP_ID>(id), 40, {child});
            const int row = 9;
            const double want = w.evaluate_at(data, 0, row, Row_ref{&data.series[0], row}, ctx);
            expect_lanes(b.eval(w, 9, 8), want, want);
        }

    // Column forms inside the row evaluator: the lag is reduced by the history rows, windows
    // are not.
    Expression delay_column = with_n(op::DELAY_COLUMN, 13);
    // 13 history rows over 10 leave a lag of 3: row 4 reads row 1 (10) and row 5 reads row 2 (20).
    expect_lanes(b.eval_row(delay_column, 5, 4, 0), 10, 20);
    delay_column.op.index = -2;  // |index| mod 2
    expect_lanes(b.eval_row(delay_column, 5, 4, 0), 10, 20);
    Expression sma_column = with_n(op::SMA_COLUMN, 13);
    // SMA_COLUMN 13 keeps its full length: row 12 averages rows 0 to 12 (60) and row 13 averages
    // rows 1 to 13 (70).
    expect_lanes(b.eval_row(sma_column, 13, 12, 0), 60, 70);
    Context unlisted = ctx;
    // With a column list of only {1}, DELAY_COLUMN has no value in either lane.
    unlisted.columns = {1};
    const Block u{data, unlisted, sol};
    expect_lanes(u.eval_row(with_n(op::DELAY_COLUMN, 1), 5, 4, 0), NaN, NaN);
}

TEST(EvaluateX2, RowIndependentAndBadNodesFillBothLanes) {
    Data_set data = make_data(10, 2, [](int r, int j) { return r + j; });
    Data_series second = data.series[0];
    // A second series of three rows, so that counts over the data set take in both series.
    second.columns.resize(3, 2);
    data.series.push_back(second);
    Context ctx = make_context(2, 5);
    const evo::Solution sol;
    const Block b{data, ctx, sol};
    // With 5 history rows, 10 - 5 = 5, and the three-row series adds nothing. With a negative
    // history the result 10 + 3 = 13 counts every row of both series.
    expect_lanes(b.eval(node(op::ROW_COUNT), 9, 8), 5, 5);
    ctx.history_rows = -2;
    expect_lanes(b.eval(node(op::ROW_COUNT), 9, 8), 13, 13);
    // A bad id, a missing child or an unexpected child makes the node NaN in both lanes.
    for (const Expression& e : {node(op::D), node(static_cast<op::OP_ID>(83)), node(static_cast<op::OP_ID>(-1)),
                                node(op::SIN), node(op::SUBTRACT, {c(1)}), node(op::CONSTANT, {c(1)})})
        expect_lanes(b.eval(e, 3, 2), NaN, NaN);
    // The third child is subtracted too: 10 - 3 - x1, with x1 = 3 at row 2 and 4 at row 3.
    expect_lanes(b.eval(node(op::SUBTRACT, {c(10), c(3), x(1)}), 3, 2), 4, 3);
    expect_lanes(b.eval(node(op::EQUATION_EQUAL, {c(2), c(2), c(1)}), 3, 2), 1, 1);
}

TEST(EvaluateX2, EquationCallsRunRegisterCodeAtTheTop) {
    const Data_set data = make_data(10, 3, [](int r, int j) { return r + 100.0 * j; });
    Context ctx = make_context(3, 2);
    ctx.equation_count = 2;
    Context five = make_context(5, 2);
    ctx.equation_contexts = {make_context(2, 2), five};
    evo::Solution sol;
    sol.equations.push_back(equation(node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), c(1)})));
    sol.equations.push_back(equation(node(op::MEAN, {x(0)})));
    const Block b{data, ctx, sol};

    // f_0(2, 3) gives 2 * 3 + 1 = 7 in both lanes. f_0(x0, 3) at rows 4 and 5 gives 4 * 3 + 1 = 13
    // and 5 * 3 + 1 = 16.
    expect_lanes(b.eval(call(0, {c(2), c(3)}), 5, 4), 7, 7);
    expect_lanes(b.eval(call(0, {x(0), c(3)}), 5, 4), 13, 16);
    // A missing second argument leaves x1 NaN, so the sum is NaN.
    expect_lanes(b.eval(call(0, {c(2)}), 5, 4), NaN, NaN);
    for (int bad : {-1, 2}) expect_lanes(b.eval(call(bad, {c(2), c(3)}), 5, 4), NaN, NaN);
    // A body that needs the whole data set has no value as register code.
    expect_lanes(b.eval(call(1, {x(0)}), 5, 4), NaN, NaN);

    // 250 arguments to an equation of 5 variables: 5 counted slots, the rest neither stored
    // nor evaluated.
    sol.equations[1] = equation(node(op::ADD, {x(0), x(4)}));
    std::vector<Expression> many;
    for (int j = 0; j < 250; ++j) many.push_back(c(j));
    // x0 binds to 0 and x4 to 4, so the sum is 4.
    expect_lanes(b.eval(call(1, many), 5, 4), 4, 4);
    // A variable count far beyond the arguments costs no slots of its own: the variables past
    // the arguments read NaN all the same.
    ctx.equation_contexts[1].variable_count = std::numeric_limits<std::int32_t>::max();
    expect_lanes(b.eval(call(1, many), 5, 4), 4, 4);
    // Four arguments leave x4 without one, so the result is NaN.
    expect_lanes(b.eval(call(1, {c(1), c(2), c(3), c(4)}), 5, 4), NaN, NaN);
    ctx.equation_contexts[1] = five;
    // A compound argument that the body never reads is skipped, a plain one is not.
    sol.equations[1] = equation(node(op::ADD, {x(0), c(1)}));
    // The body reads only x0, so 1 / 0 in the second argument is never used: 5 + 1 = 6.
    expect_lanes(b.eval(call(1, {c(5), node(op::DIVIDE, {c(1), c(0)})}), 5, 4), 6, 6);
}

namespace {

// True for identical bits, or for any two NaNs.
bool same_value(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

// True when the tree holds a node whose two-row value may differ from the scalar one by rule:
// a column window form outside the row evaluator tests both rows of a pair together, and the
// window median sorts around NaN values instead of past them.
bool holds_departure(const Expression& e) {
    const int id = e.op.id;
    if (id == op::DELAY_COLUMN || id == op::SMA_COLUMN || id == op::WMA_COLUMN || id == op::MMA_COLUMN ||
        id == op::SMM || id == op::SMM_COLUMN)
        return true;
    for (const auto& k : e.children)
        if (holds_departure(k)) return true;
    return false;
}

}  // namespace

// Compares evaluate_x2 with evaluate_scalar and evaluate_row_x2 with evaluate_row, lane by lane,
// on rows from -1 to rows, so pairs run past both ends of the series.
TEST(EvaluateX2, LanesMatchTheRowEvaluatorOnRandomTrees) {
    Rand48 g(77);
    int compared = 0;
    for (int round = 0; round < 8; ++round) {
        const int rows = std::vector<int>{9, 16, 5, 30}[round % 4];
        Data_set data = make_data(rows, 3, [&](int, int) { return random_value(g); });
        // Odd rounds add a second series of 4 rows, so operators over the whole data set see more
        // than series 0.
        if (round % 2) data.series.push_back(make_data(4, 3, [&](int, int) { return random_value(g); }).series[0]);
        data.update_statistics();
        Context ctx = make_context(3, std::vector<int>{0, 2, -1, 3}[round % 4]);
        ctx.equation_count = 2;
        ctx.equation_contexts = {make_context(2, 4), make_context(3, 0)};
        const evo::Solution sol = random_solution(g);
        const Block b{data, ctx, sol};
        const Data_series* s = &data.series[0];
        for (int t = 0; t < 150; ++t) {
            const Expression e = random_tree(g, 4);
            if (holds_departure(e)) continue;
            // The delay is -1, 0 or 1.
            const int delay = static_cast<int>(g.uniform_index(3)) - 1;
            for (int k = -1; k <= rows; ++k) {
                // k = 3 gives the self-pair (3, 3), k = 4 gives (5, 4), and k = -1 gives (0, -1).
                const int r0 = (k % 3 == 0) ? k : k + 1;  // pairs of two rows, and rows paired with themselves
                const int r1 = k;
                const __m128d top = b.eval(e, r0, r1);
                const __m128d deep = b.eval_row(e, r0, r1, delay);
                const double s1 = e.evaluate_scalar(data, 0, r1, Row_ref{s, r1}, ctx, sol);
                const double s0 = e.evaluate_scalar(data, 0, r0, Row_ref{s, r0}, ctx, sol);
                const double d1 = e.evaluate_row(data, 0, r1, Row_ref{s, r1}, ctx, &sol, delay);
                const double d0 = e.evaluate_row(data, 0, r0, Row_ref{s, r0}, ctx, &sol, delay);
                ASSERT_TRUE(same_value(lane0(top), s1) && same_value(lane1(top), s0))
                    << dump(e) << " rows " << r0 << "," << r1 << ": " << lane0(top) << " " << s1 << " / "
                    << lane1(top) << " " << s0;
                ASSERT_TRUE(same_value(lane0(deep), d1) && same_value(lane1(deep), d0))
                    << dump(e) << " delay " << delay << " rows " << r0 << "," << r1 << ": " << lane0(deep)
                    << " " << d1 << " / " << lane1(deep) << " " << d0;
                ++compared;
            }
        }
    }
    // More than 10000 comparisons show that the departure filter left enough trees to test.
    EXPECT_GT(compared, 10000);
}

TEST(EvaluateX2, ColumnWindowsTestBothRowsOfAPair) {
    const Data_set data = make_data(12, 2, [](int r, int j) { return j == 0 ? 10.0 * r : (r % 3) * 1.0 + r; });
    const Context ctx = make_context(2, 10);
    const evo::Solution sol;
    const Block b{data, ctx, sol};
    const Data_series* s = &data.series[0];

    // Lag 13 mod 10 = 3: row 2 would read row -1, so row 3 gets no value either.
    Expression delay_column = with_n(op::DELAY_COLUMN, 13);
    // Lane 1 (row 3) would read row 0, but it is voided together with row 2.
    expect_lanes(b.eval(delay_column, 3, 2), NaN, NaN);
    expect_lanes(b.eval(delay_column, 4, 3), 0, 10);
    // Evaluated alone, row 3 has the value 0.
    EXPECT_EQ(delay_column.evaluate_scalar(data, 0, 3, Row_ref{s, 3}, ctx, sol), 0);
    // The median window tests each row on its own.
    Expression smm_column = with_n(op::SMM_COLUMN, 3);
    smm_column.op.index = 1;
    for (const auto& pair : {std::pair<int, int>{6, 5}, {2, 1}, {3, 2}}) {
        const __m128d v = b.eval(smm_column, pair.first, pair.second);
        EXPECT_TRUE(same_value(lane0(v), smm_column.evaluate_scalar(data, 0, pair.second, Row_ref{s, pair.second}, ctx, sol)));
        EXPECT_TRUE(same_value(lane1(v), smm_column.evaluate_scalar(data, 0, pair.first, Row_ref{s, pair.first}, ctx, sol)));
    }
    // For the pair (3, 2), row 2 alone has no value, while row 3 is the median of column 1 over
    // rows 1 to 3 (2, 4 and 3), which is 3.
    expect_lanes(b.eval(smm_column, 3, 2), NaN, 3);

    // Inside a called equation the window reads the caller's series at the block's rows under
    // the called context; without history rows there it has no value.
    Context caller = ctx;
    caller.equation_count = 1;
    caller.equation_contexts = {make_context(2, 10)};
    evo::Solution one;
    Expression sma = with_n(op::SMA_COLUMN, 2);
    one.equations.push_back(equation(node(op::ADD, {sma, c(0)})));
    const Block called{data, caller, one};
    // SMA_COLUMN 2 at row 7 averages 60 and 70 to give 65; at row 8 it averages 70 and 80 to give
    // 75.
    expect_lanes(called.eval(call(0, {}), 8, 7), 65, 75);
    caller.equation_contexts[0].history_rows = 0;
    expect_lanes(called.eval(call(0, {}), 8, 7), NaN, NaN);
}

TEST(EvaluateX2, AggregatesAndCountsFillLanesFromTheirOwnCaches) {
    // Data unique to this test, so that every key is new here.
    const Data_set data = make_data(20, 2, [](int r, int j) { return 0.37 * r + 1000.25 * j + 0.001; });
    Context ctx = make_context(2, 2);
    evo::Solution sol;
    const Block b{data, ctx, sol};
    const Data_series* s = &data.series[0];
    const Value_cache_set& two = two_row_cache_set();
    const Value_cache_set& scalar = scalar_cache_set();
    const Expression arg = node(op::MULTIPLY, {x(0), x(1)});

    const auto misses = [](Value_cache& c) { return c.misses_locked(); };
    const auto hits = [](Value_cache& c) { return c.hits_locked(); };

    // Counters are read before each step and compared as differences, because other tests may
    // already have used these shared caches.
    const std::uint64_t scalar_mean_misses = misses(scalar.mean), two_mean_misses = misses(two.mean);
    const double mean = node(op::MEAN, {arg}).evaluate_scalar(data, 0, 5, Row_ref{s, 5}, ctx, sol);
    // Rows outside the series still get the statistic.
    expect_lanes(b.eval(node(op::MEAN, {arg}), 500, -3), mean, mean);
    EXPECT_EQ(misses(scalar.mean), scalar_mean_misses + 1);
    EXPECT_EQ(misses(two.mean), two_mean_misses + 1);

    // A two-row standard deviation takes its mean from the scalar cache, where it is now.
    const std::uint64_t scalar_mean_hits = hits(scalar.mean), two_std_misses = misses(two.std);
    const double std_dev = node(op::STD, {arg}).evaluate_row(data, 0, 5, Row_ref{s, 5}, ctx, &sol, 1);
    const std::uint64_t after_scalar_std = hits(scalar.mean);
    EXPECT_EQ(after_scalar_std, scalar_mean_hits);  // a different delay: a key of its own
    // The two-row std misses its own cache once and then takes the delay-1 mean from the scalar
    // cache, which adds one hit.
    expect_lanes(b.eval_row(node(op::STD, {arg}), 7, 6, 1), std_dev, std_dev);
    EXPECT_EQ(misses(two.std), two_std_misses + 1);
    EXPECT_EQ(hits(scalar.mean), after_scalar_std + 1);

    // Each of these values is taken at row 0 and expected in both lanes of rows 2 and 3.
    for (op::OP_ID id : {op::MEDIAN, op::IQR, op::IQM, op::SUM}) {
        const double v = node(id, {arg}).evaluate_scalar(data, 0, 0, Row_ref{s, 0}, ctx, sol);
        expect_lanes(b.eval(node(id, {arg}), 3, 2), v, v);
    }

    // Row-independent values are the same in both lanes.
    Expression contains(Op(op::CONTAINS), {node(op::SIN, {node(op::ADD, {x(0), c(1)})}), node(op::ADD, {x(0), c(1)})});
    expect_lanes(b.eval(contains, 3, 2), 1, 1);
    expect_lanes(b.eval(node(op::VARIABLES, {arg}), 3, 2), 2, 2);
    // 20 rows minus 2 history rows.
    expect_lanes(b.eval(node(op::ROW_COUNT), 3, 2), 18, 18);

    // Occurrences count each lane's own value; density is taken row by row.
    const Data_set steps = make_data(6, 1, [](int r, int) { return r < 2 ? 1.0 : 2.0; });
    Context one = make_context(1);
    const Block sb{steps, one, sol};
    // Row 1 holds 1.0, which appears twice in the column; row 2 holds 2.0, which appears four
    // times.
    expect_lanes(sb.eval(node(op::OCCURRENCES, {x(0)}), 2, 1), 2, 4);
    const Expression density(Op(op::DENSITY), {x(0)});
    // Each lane of the density is compared with the scalar value at its own row, 1 or 4.
    const __m128d d = sb.eval(density, 4, 1);
    EXPECT_TRUE(same_value(lane0(d), density.evaluate_scalar(steps, 0, 1, Row_ref{&steps.series[0], 1}, one, sol)));
    EXPECT_TRUE(same_value(lane1(d), density.evaluate_scalar(steps, 0, 4, Row_ref{&steps.series[0], 4}, one, sol)));
}

TEST(EvaluateX2, CallsBelowDataContextNodesAreExpanded) {
    const Data_set data = make_data(10, 2, [](int r, int) { return r * 1.5; });
    Context ctx = make_context(2, 1);
    ctx.equation_count = 1;
    ctx.equation_contexts = {make_context(2, 1)};
    evo::Solution sol;
    sol.equations.push_back(equation(node(op::MEAN, {x(0)})));
    const Block b{data, ctx, sol};
    const double mean = node(op::MEAN, {x(0)}).evaluate_scalar(data, 0, 0, Row_ref{&data.series[0], 0}, ctx, sol);
    // Equation 0 is the mean of x0 and needs the whole data set, so a direct call has no value.
    // Under DELAY 0 the call is expanded and gives the scalar mean.
    expect_lanes(b.eval(call(0, {}), 5, 4), NaN, NaN);
    expect_lanes(b.eval(with_n(op::DELAY, 0, {call(0, {})}), 5, 4), mean, mean);

    // A call that reaches itself has no value.
    sol.equations[0] = equation(node(op::ADD, {call(0, {}), c(1)}));
    expect_lanes(b.eval(with_n(op::DELAY, 0, {call(0, {})}), 5, 4), NaN, NaN);
}

namespace {

// Trees whose values stay small integers (or infinities and NaN), so that single precision
// holds every intermediate value exactly and both block paths must agree with the row
// evaluator in every lane.
Expression exact_tree(Rand48& g, int depth) {
    // Leaves are constants from -3 to 3, integer constants from -2 to 2, or x0 to x2.
    if (depth == 0 || g.uniform01() < 0.25) {
        switch (g.uniform_index(4)) {
        case 0: return c(static_cast<double>(g.uniform_index(7)) - 3);
        case 1: return Expression(Op::integer_constant(static_cast<int>(g.uniform_index(5)) - 2));
        default: return x(static_cast<int>(g.uniform_index(3)));
        }
    }
    static const std::vector<int> ids = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::NEGATE, op::ABS, op::IF,
                                         op::STEP, op::SGN, op::FLOOR, op::CEIL, op::EQUAL, op::LESS,
                                         op::GREATER_OR_EQUAL, op::AND, op::XOR, op::NOT, op::BETWEEN,
                                         op::DELAY, op::MEAN, op::SUM, op::ROW_COUNT, op::OCCURRENCES,
                                         op::CUSTOM2, op::D, op::CALL};
    const int id = ids[g.uniform_index(static_cast<std::uint32_t>(ids.size()))];
    Expression e(Op(static_cast<op::OP_ID>(id)));
    // DELAY gets a lag from -1 to 2. CALL always gets two children, one for each of equation 0's
    // x0 and x1.
    if (id == op::DELAY) e.op.integer = static_cast<int>(g.uniform_index(4)) - 1;
    const int k = id == op::CALL ? 2 : op::arity(id);
    for (int j = 0; j < k; ++j) e.children.push_back(exact_tree(g, depth - 1));
    return e;
}

}  // namespace

// Compares evaluate_x4, which works in single precision on four rows, and the pair path with
// evaluate_scalar, for 300 trees whose values stay small integers, infinities or NaN.
TEST(BlockPaths, AgreeWithTheRowEvaluatorWhereSinglePrecisionIsExact) {
    Rand48 g(31);
    const Data_set data = make_data(24, 3, [&](int, int) {
        const double p = g.uniform01();
        if (p < 0.05) return NaN;
        if (p < 0.08) return g.uniform01() < 0.5 ? inf : -inf;
        // Data are the integers -4 to 4, apart from 5% NaN and 3% infinities.
        return static_cast<double>(g.uniform_index(9)) - 4;
    });
    Context ctx = make_context(3, 1);
    ctx.equation_count = 1;
    ctx.equation_contexts = {make_context(2, 1)};
    evo::Solution sol;
    sol.equations.push_back(equation(node(op::SUBTRACT, {node(op::MULTIPLY, {x(0), x(1)}), c(2)})));
    const Block b{data, ctx, sol};
    const Data_series* s = &data.series[0];
    for (int t = 0; t < 300; ++t) {
        const Expression e = exact_tree(g, 3);
        for (int k = 0; k + 3 < 26; k += 3) {
            // Rows up to two past the end of the series.
            const int rows4[4] = {k + 2, k, k + 3, k + 1};
            const Row_ref_x4 ref4{s, {rows4[0], rows4[1], rows4[2], rows4[3]}};
            Lanes_x4 v4;
            e.evaluate_x4(v4, data, 0, rows4, ref4, ctx, sol);
            const __m128d v2 = b.eval(e, k + 1, k);
            for (int j = 0; j < 4; ++j) {
                const int row = rows4[3 - j];
                const double scalar = e.evaluate_scalar(data, 0, row, Row_ref{s, row}, ctx, sol);
                // The scalar value is rounded to float before the comparison; small integers pass
                // through that rounding unchanged.
                ASSERT_TRUE(same_value(lane_x4(v4, j), static_cast<float>(scalar)))
                    << dump(e) << " row " << row << ": " << lane_x4(v4, j) << " vs " << scalar;
                // Only rows k and k + 1 are in the pair block, with k in lane 0 and k + 1 in lane
                // 1.
                if (row == k) {
                    ASSERT_TRUE(same_value(lane0(v2), scalar)) << dump(e) << " row " << row;
                } else if (row == k + 1) {
                    ASSERT_TRUE(same_value(lane1(v2), scalar)) << dump(e) << " row " << row;
                }
            }
        }
    }
}
