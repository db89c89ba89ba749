// Two-row block evaluation: one pass over the tree for both rows of a pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "math/context.hpp"
#include "math/data_set.hpp"
#include "math/expression.hpp"
#include "math/register_code.hpp"
#include "math/solution.hpp"

namespace math {

namespace {

// Operator ids whose value at a row depends only on their children's values at that row.
// evaluate_x2 folds these over their children, and evaluate_row_x2 falls back to them after its
// own cases, carrying its delay down.
bool pointwise(int id) noexcept {
    return (id >= 0 && id <= 20) || (id >= 23 && id <= 46) || (id >= 49 && id <= 55) ||
           (id >= 70 && id <= 74) || (id >= 78 && id <= 82);
}

// True when some node marked used in eq's code is a VARIABLE reading argument v. The scan stops at
// the shorter of ops and used, so ops past the end of the mask count as unused.
bool reads_variable(const evo::Solution_equation& eq, int v) noexcept {
    const std::size_t n = std::min(eq.code.ops.size(), eq.used.size());
    for (std::size_t t = 0; t < n; ++t) {
        const Op& o = eq.code.ops[t].op;
        if (eq.used[t] && o.id == op::VARIABLE && o.variable == v) return true;
    }
    return false;
}

// Delay offsets add up along nested windows; saturating keeps huge lags far outside every
// series instead of wrapping around into it.
int add_delay(std::int64_t a, std::int64_t b) noexcept {
    // At every call site both operands lie within about ±2^31, so the 64-bit sum cannot overflow
    // before it is clamped; for example, 2147483000 + 1000 clamps to 2147483647.
    const std::int64_t s = a + b;
    if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<int>(s);
}

// Negative rows and rows beyond int range give NaN without touching the series; for example, row 3
// with delay 5 asks for row -2. Other rows go to Data_series::value unchanged.
double at_row(const Data_series& s, std::int64_t row, int column) noexcept {
    if (row < 0 || row > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<double>::quiet_NaN();
    return s.value(static_cast<int>(row), column);
}

// Variable v of the block's series at (row - delay), lane by lane.
__m128d variable_x2(const Data_set& data, int series, const int* rows, int v, int delay) noexcept {
    // The row minus delay is formed in 64 bits, so a delay saturated at the int32 minimum gives an
    // out-of-range row that at_row turns into NaN instead of overflowing. rows[1] goes to
    // lanes_x2's first argument and rows[0] to its second.
    const Data_series& s = data.series[static_cast<std::size_t>(series)];
    return lanes_x2(at_row(s, static_cast<std::int64_t>(rows[1]) - delay, v),
                    at_row(s, static_cast<std::int64_t>(rows[0]) - delay, v));
}

// The data column of a column window form, or -1 when the form has no valid column.
int window_column(const Data_set& data, const Context& context, int index) noexcept {
    // The column is |index| modulo the context's column count; for example, index -7 with 5
    // columns gives 2. A context with no columns has no valid column.
    const std::int64_t cc = context.column_count();
    if (cc <= 0) return -1;
    const std::int64_t k = std::llabs(static_cast<std::int64_t>(index)) % cc;
    // With no series the bound is 0, so only column 0 can get past the next check.
    const std::int64_t first = data.series.empty() ? 0 : data.series.front().column_count();
    if (k > first) return -1;
    bool listed = false;
    // The column must also be listed in the context, and history_rows must be nonzero because
    // DELAY_COLUMN reduces its lag modulo history_rows.
    for (const auto c : context.columns) listed = listed || c == k;
    if (!listed || context.history_rows == 0) return -1;
    return static_cast<int>(k);
}

// The subtree windows on two lanes; child(delay) gives the child's lanes at that offset.
template <class Child>
__m128d window_x2(int id, int n, int delay, Child&& child) {
    // Windows run over |n| steps, and step i reads the child at delay + i, i.e. i rows further
    // back.
    const std::int64_t m = std::llabs(static_cast<std::int64_t>(n));
    switch (id) {
    // DELAY alone keeps the sign of n, so a negative n reads rows after the current one.
    case op::DELAY:
        return child(add_delay(delay, n));
    case op::SMA: {
        // With m = 0 the sum stays zero and 0/0 makes both lanes NaN.
        __m128d s = _mm_setzero_pd();
        for (std::int64_t i = 0; i < m; ++i) s = add_x2(s, child(add_delay(delay, i)));
        return _mm_div_pd(s, _mm_set1_pd(static_cast<double>(m)));
    }
    case op::WMA: {
        __m128d s = _mm_setzero_pd();
        __m128d w = _mm_setzero_pd();
        for (std::int64_t i = 0; i < m; ++i) {
            // The current row (i = 0) weighs m and the oldest weighs 1; for example, m = 3 gives
            // (3 x0 + 2 x1 + x2) / 6. With m = 0 the weight sum is 0 and the result is 0/0.
            const __m128d weight = _mm_set1_pd(static_cast<double>(m - i));
            s = add_x2(s, mul_x2(child(add_delay(delay, i)), weight));
            w = add_x2(w, weight);
        }
        return _mm_div_pd(s, w);
    }
    case op::MMA: {
        if (m == 0) return nan_x2();
        // x is chosen so that x^m = 0.001, meaning the oldest contribution decays to a thousandth;
        // for example, m = 10 gives x ≈ 0.501 and alpha ≈ 0.499.
        const double x = std::exp(std::log(0.001) / static_cast<double>(m));
        const double alpha = 1.0 - x;
        const __m128d a = _mm_set1_pd(alpha);
        const __m128d b = _mm_set1_pd(1.0 - alpha);
        // The recursion starts at the oldest row of the window and moves towards the current row,
        // so each newer value enters with weight alpha and older ones shrink by x per step.
        __m128d r = child(add_delay(delay, m - 1));
        for (std::int64_t i = 1; i < m; ++i)
            r = add_x2(mul_x2(r, b), mul_x2(child(add_delay(delay, m - 1 - i)), a));
        return r;
    }
    case op::SMM: {
        if (m == 0) return nan_x2();
        // The destructor frees the buffer even when a child evaluation throws.
        struct Window {
            __m128d* p;
            ~Window() { delete[] p; }
        } window{new __m128d[static_cast<std::size_t>(m)]};
        for (std::int64_t i = 0; i < m; ++i) window.p[i] = child(add_delay(delay, i));
        // The result is the element at m / 2 after sorting, with no averaging for even m; for
        // example, m = 4 takes index 2.
        pair_lanes_sort(window.p, static_cast<std::size_t>(m));
        return window.p[m / 2];
    }
    default:
        return nan_x2();
    }
}

// Maps a column window form to the subtree window of the same kind; SMM_COLUMN and any other id
// map to SMM.
int subtree_form(int column_form) noexcept {
    switch (column_form) {
    case op::SMA_COLUMN: return op::SMA;
    case op::WMA_COLUMN: return op::WMA;
    case op::MMA_COLUMN: return op::MMA;
    default: return op::SMM;
    }
}

// Pointwise node: too few children give NaN, extra children fold to the left.
template <class Child>
__m128d fold_x2(const Expression& e, const Data_set& data, int series, const int* rows,
                const Row_ref_x2& ref, const Context& context, Child&& child) {
    // With exactly the operator's arity, the children fill the slots and the operator is applied
    // once. With more children, the operator is applied to the first two and then to the running
    // result and each next child, so ADD over a, b, c gives (a + b) + c. Slots left unfilled stay
    // NaN.
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(e.op.id));
    if (k < a) return nan_x2();
    __m128d slots[3] = {nan_x2(), nan_x2(), nan_x2()};
    __m128d r;
    if (k == a) {
        for (std::size_t j = 0; j < a; ++j) slots[j] = child(e.children[j]);
        return Expression::apply_op_x2(e.op, r, data, series, rows, ref, context, slots);
    }
    // Extra children on an operator of arity below 2 (one child for a nullary id) cannot be
    // folded, so the result is NaN.
    if (k < 2) return nan_x2();
    slots[0] = child(e.children[0]);
    slots[1] = child(e.children[1]);
    Expression::apply_op_x2(e.op, r, data, series, rows, ref, context, slots);
    for (std::size_t j = 2; j < k; ++j) {
        slots[0] = r;
        slots[1] = child(e.children[j]);
        Expression::apply_op_x2(e.op, r, data, series, rows, ref, context, slots);
    }
    return r;
}

// Owns a large call's argument buffer so that it is freed however call_x2 is left.
struct Heap_slots {
    __m128d* p = nullptr;
    ~Heap_slots() { delete[] p; }
};

__m128d call_x2(const Expression& e, const Data_set& data, int series, const int* rows,
                const Row_ref_x2& ref, const Context& context, const evo::Solution& solution) {
    // The index must be in range for the solution's equations, the context's equation count and
    // its per-equation contexts alike; if any check fails the call is NaN.
    const int i = e.op.index;
    if (i < 0 || i >= solution.equation_count() || i >= context.equation_count ||
        static_cast<std::size_t>(i) >= context.equation_contexts.size())
        return nan_x2();
    const evo::Solution_equation& eq = solution.equations[static_cast<std::size_t>(i)];
    const Context& called = context.equation_contexts[static_cast<std::size_t>(i)];
    const int v = called.variable_count;
    const std::size_t k = e.children.size();
    // Argument j becomes variable j of the called code, and it is evaluated with the caller's
    // context, not the called one.
    auto argument = [&](std::size_t j) {
        const Expression& c = e.children[j];
        // A compound argument that the called code never reads is not evaluated.
        if (!c.children.empty() && !reads_variable(eq, static_cast<int>(j))) return nan_x2();
        __m128d r;
        return c.evaluate_x2(r, data, series, rows, ref, context, solution);
    };
    __m128d result;
    // A small call keeps its slots on the stack: every given argument is evaluated, and the slots
    // past them are NaN, so a missing argument reads as NaN.
    if (v < small_call_slots && k < static_cast<std::size_t>(small_call_slots)) {
        Call_slots_x2 slots;
        for (std::size_t j = 0; j < k; ++j) slots.slot[j] = argument(j);
        for (std::size_t j = k; j < static_cast<std::size_t>(small_call_slots); ++j) slots.slot[j] = nan_x2();
        return eq.code.evaluate_x2(result, data, series, rows, slots, called, eq.used);
    }
    // A large call has one slot per called variable, so extra arguments are dropped unevaluated
    // and missing ones are NaN. A zero or negative variable count gives no buffer at all.
    const std::size_t count = v > 0 ? static_cast<std::size_t>(v) : 0;
    Heap_slots heap;
    if (count > 0) heap.p = new __m128d[count];
    for (std::size_t j = 0; j < count; ++j) heap.p[j] = j < k ? argument(j) : nan_x2();
    return eq.code.evaluate_x2(result, data, series, rows, Counted_slots_x2{heap.p, static_cast<int>(count)},
                               called, eq.used);
}

}  // namespace

__m128d& Expression::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x2& ref, const Context& context,
                                 const evo::Solution& solution) const {
    // CALL is resolved only here, so a call reached through evaluate_row_x2 (inside a window)
    // gives NaN. Pointwise nodes recurse through evaluate_x2, and every other node starts
    // evaluate_row_x2 at delay 0.
    const int id = op.id;
    if (id == op::CALL) return result = call_x2(*this, data, series, rows, ref, context, solution);
    if (!pointwise(id)) return evaluate_row_x2(result, data, series, rows, ref, context, solution, 0);
    return result = fold_x2(*this, data, series, rows, ref, context, [&](const Expression& c) {
        __m128d r;
        return c.evaluate_x2(r, data, series, rows, ref, context, solution);
    });
}

__m128d& Expression::evaluate_row_x2(__m128d& result, const Data_set& data, int series,
                                     const int* rows, const Row_ref_x2& ref, const Context& context,
                                     const evo::Solution& solution, int delay) const {
    const int id = op.id;
    // Windows evaluate only the first child, at the delay the window computes.
    auto child_at = [&](int d) {
        __m128d r;
        return children.front().evaluate_row_x2(r, data, series, rows, ref, context, solution, d);
    };
    switch (id) {
    case op::VARIABLE:
        return result = variable_x2(data, series, rows, op.variable, delay);
    case op::CALL:
        return result = nan_x2();
    case op::DELAY_COLUMN: {
        const int k = window_column(data, context, op.index);
        if (k < 0) return result = nan_x2();
        // The lag is |integer| modulo history_rows, so it stays below the kept history; for
        // example, integer -12 with 10 history rows lags 2 rows.
        const std::int64_t lag = std::llabs(static_cast<std::int64_t>(op.integer)) % context.history_rows;
        return result = variable_x2(data, series, rows, k, add_delay(delay, lag));
    }
    case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN: case op::SMM_COLUMN: {
        const int k = window_column(data, context, op.index);
        if (k < 0) return result = nan_x2();
        // A column window reads column k directly instead of a subtree, under the same length and
        // delay rules as subtree windows.
        return result = window_x2(subtree_form(id), op.integer, delay,
                                  [&](int d) { return variable_x2(data, series, rows, k, d); });
    }
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM:
        if (children.empty()) return result = nan_x2();
        return result = window_x2(id, op.integer, delay, child_at);
    // Aggregates receive the first child and the current delay but not the block's series or rows.
    case op::MEAN: case op::STD: case op::MEDIAN: case op::IQR: case op::IQM: case op::SUM: {
        if (children.empty()) return result = nan_x2();
        const Expression& a = children.front();
        switch (id) {
        case op::MEAN: return a.aggregate_mean_x2(result, data, context, solution, delay);
        case op::STD: return a.aggregate_std_x2(result, data, context, solution, delay);
        case op::MEDIAN: return a.aggregate_median_x2(result, data, context, solution, delay);
        case op::IQR: return a.aggregate_iqr_x2(result, data, context, solution, delay);
        case op::IQM: return a.aggregate_iqm_x2(result, data, context, solution, delay);
        default: return a.aggregate_sum_x2(result, data, context, solution, delay);
        }
    }
    case op::ROW_COUNT:
        // The usable row count is the same on both lanes.
        return result = _mm_set1_pd(static_cast<double>(context.usable_row_count(data)));
    case op::DENSITY:
        return aggregate_density_x2(result, data, series, rows, context, solution, delay);
    default:
        break;
    }
    // Any remaining pointwise node folds through evaluate_row_x2 so the delay reaches every
    // variable beneath it; any other id gives NaN.
    if (!pointwise(id)) return result = nan_x2();
    return result = fold_x2(*this, data, series, rows, ref, context, [&](const Expression& c) {
        __m128d r;
        return c.evaluate_row_x2(r, data, series, rows, ref, context, solution, delay);
    });
}

__m128d& Expression::aggregate_density_x2(__m128d& result, const Data_set&, int, const int*,
                                          const Context&, const evo::Solution&, int) const {
    return result = nan_x2();
}

#define KX_AGGREGATE_X2(name)                                                                  \
    __m128d& Expression::name(__m128d& result, const Data_set&, const Context&,                \
                              const evo::Solution&, int) const {                               \
        return result = nan_x2();                                                              \
    }
KX_AGGREGATE_X2(aggregate_mean_x2)
KX_AGGREGATE_X2(aggregate_std_x2)
KX_AGGREGATE_X2(aggregate_median_x2)
KX_AGGREGATE_X2(aggregate_iqr_x2)
KX_AGGREGATE_X2(aggregate_iqm_x2)
KX_AGGREGATE_X2(aggregate_sum_x2)
#undef KX_AGGREGATE_X2

}  // namespace math
