// Two-row block evaluation: one pass over the tree for both rows of a pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/solution.hpp"
#include "math/eval/structure_queries.hpp"
#include "math/eval/value_cache.hpp"
#include "math/eval/aggregate_statistics.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/small_buffer.hpp"
#include "math/eval/windows.hpp"

namespace math {

namespace {

using evaluation::call_depth;
using evaluation::Depth_guard;
using evaluation::max_call_depth;

int add_delay(int delay, std::int64_t lag) noexcept { return evaluation::shifted(delay, lag); }

double at_row(const Data_series& s, std::int64_t row, int column) noexcept {
    if (row < 0 || row > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<double>::quiet_NaN();
    return s.value(static_cast<int>(row), column);
}

// Variable v of the block's series at (row - delay), lane by lane.
__m128d variable_x2(const Data_set& data, int series, const int* rows, int v, int delay) noexcept {
    if (series < 0 || static_cast<std::size_t>(series) >= data.series.size()) return nan_x2();
    const Data_series& s = data.series[static_cast<std::size_t>(series)];
    return lanes_x2(at_row(s, static_cast<std::int64_t>(rows[1]) - delay, v),
                    at_row(s, static_cast<std::int64_t>(rows[0]) - delay, v));
}

// The subtree windows on two lanes; child(delay) gives the child's lanes at that offset.
template <class Child>
__m128d window_x2(int id, int n, int delay, std::int64_t series_rows, bool child_reads_data, Child&& child) {
    const std::int64_t m = std::llabs(static_cast<std::int64_t>(n));
    if (id == op::DELAY) return child(add_delay(delay, n));
    if (m == 0) return nan_x2();
    if (m > series_rows) {
        // As on the row evaluator: a child that reads data meets a row the series does not
        // have (NaN without |n| evaluations); one that reads no data keeps its value.
        if (child_reads_data) return nan_x2();
        alignas(16) double v[2];
        _mm_store_pd(v, child(delay));
        return _mm_set_pd(window_of_equal_values(id, v[1], m), window_of_equal_values(id, v[0], m));
    }
    switch (id) {
    case op::SMA: {
        __m128d s = _mm_setzero_pd();
        for (std::int64_t i = 0; i < m; ++i) s = add_x2(s, child(add_delay(delay, i)));
        return _mm_div_pd(s, _mm_set1_pd(static_cast<double>(m)));
    }
    case op::WMA: {
        __m128d s = _mm_setzero_pd();
        __m128d w = _mm_setzero_pd();
        for (std::int64_t i = 0; i < m; ++i) {
            const __m128d weight = _mm_set1_pd(static_cast<double>(m - i));
            s = add_x2(s, mul_x2(child(add_delay(delay, i)), weight));
            w = add_x2(w, weight);
        }
        return _mm_div_pd(s, w);
    }
    case op::MMA: {
        const double x = std::exp(std::log(0.001) / static_cast<double>(m));
        const double alpha = 1.0 - x;
        const __m128d a = _mm_set1_pd(alpha);
        const __m128d b = _mm_set1_pd(1.0 - alpha);
        __m128d r = child(add_delay(delay, m - 1));
        for (std::int64_t i = 1; i < m; ++i)
            r = add_x2(mul_x2(r, b), mul_x2(child(add_delay(delay, m - 1 - i)), a));
        return r;
    }
    case op::SMM: {
        struct Window {
            __m128d* p;
            ~Window() { delete[] p; }
        } window{new __m128d[static_cast<std::size_t>(m)]};
        for (std::int64_t i = 0; i < m; ++i) window.p[i] = child(add_delay(delay, i));
        pair_lanes_sort(window.p, static_cast<std::size_t>(m));
        return window.p[m / 2];
    }
    default:
        return nan_x2();
    }
}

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
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(e.op.id));
    if (k < a) return nan_x2();
    __m128d slots[3] = {nan_x2(), nan_x2(), nan_x2()};
    __m128d r;
    if (k == a) {
        for (std::size_t j = 0; j < a; ++j) slots[j] = child(e.children[j]);
        return Expression::apply_op_x2(e.op, r, data, series, rows, ref, context, slots);
    }
    // A leaf carrying children has no defined fold.
    if (a == 0) return nan_x2();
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

__m128d call_x2(const Expression& e, const Data_set& data, int series, const int* rows,
                const Row_ref_x2& ref, const Context& context, const evo::Solution& solution) {
    const int i = e.op.index;
    const evo::Solution_equation* equation = evaluation::called_equation(solution, context, i);
    if (!equation) return nan_x2();
    const evo::Solution_equation& eq = *equation;
    const Context& called = context.equation_contexts[static_cast<std::size_t>(i)];
    const int v = called.variable_count;
    const std::size_t k = e.children.size();
    auto argument = [&](std::size_t j) {
        const Expression& c = e.children[j];
        // A compound argument that the called code never reads is not evaluated.
        if (!c.children.empty() && !eq.uses_variable(static_cast<int>(j))) return nan_x2();
        __m128d r;
        return c.evaluate_x2(r, data, series, rows, ref, context, solution);
    };
    __m128d result;
    if (v < small_call_slots && k < static_cast<std::size_t>(small_call_slots)) {
        Call_slots_x2 slots;
        for (std::size_t j = 0; j < k; ++j) slots.slot[j] = argument(j);
        for (std::size_t j = k; j < static_cast<std::size_t>(small_call_slots); ++j) slots.slot[j] = nan_x2();
        return eq.code.evaluate_x2(result, data, series, rows, slots, called, eq.used);
    }
    // Slots past the call's own arguments would only hold NaN, which a variable outside the
    // array reads anyway: the array never grows beyond the argument count, whatever variable
    // count the settings claim.
    const std::size_t count = std::min(k, v > 0 ? static_cast<std::size_t>(v) : std::size_t{0});
    Small_buffer<Lanes_x2, small_call_slots> slots(count);
    for (std::size_t j = 0; j < count; ++j) slots[j] = argument(j);
    return eq.code.evaluate_x2(result, data, series, rows, Counted_slots_x2{slots.data(), static_cast<int>(count)},
                               called, eq.used);
}

// A statistic of this argument over all usable rows, memoised in the two-row caches; the same
// double in both lanes.
__m128d statistic_x2(const Expression& argument, Statistic statistic, const Data_set& data, const Context& context,
                     const evo::Solution& solution, int delay) {
    return _mm_set1_pd(argument.aggregate(statistic, two_row_cache_set(), data, context, &solution, delay));
}

// An equation call reached below a data-context node: the called equation's tree with the
// call's arguments put in, evaluated under the equation's context.
__m128d expanded_call_x2(const Expression& e, const Data_set& data, int series, const int* rows,
                         const Row_ref_x2& ref, const Context& context, const evo::Solution& solution,
                         int delay) {
    Expression body;
    Context callee;
    if (!evaluation::prepare_expanded_call(e, solution, context, call_depth, body, callee)) return nan_x2();
    const Depth_guard guard;
    __m128d r;
    return body.evaluate_row_x2(r, data, series, rows, ref, callee, solution, delay);
}

}  // namespace

__m128d& Expression::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x2& ref, const Context& context,
                                 const evo::Solution& solution) const {
    const int id = op.id;
    // The commonest nodes, computed in place exactly as the switch computes them.
    switch (id) {
    case op::CONSTANT:
        if (children.empty()) return result = _mm_set1_pd(op.value);
        break;
    case op::VARIABLE:
        if (children.empty()) return result = read_variable_x2(ref, op.variable);
        break;
    case op::ADD: case op::SUBTRACT: case op::MULTIPLY: case op::DIVIDE:
        if (children.size() == 2) {
            __m128d a, b;
            children[0].evaluate_x2(a, data, series, rows, ref, context, solution);
            children[1].evaluate_x2(b, data, series, rows, ref, context, solution);
            switch (id) {
            case op::ADD: return result = add_x2(a, b);
            case op::SUBTRACT: return result = _mm_sub_pd(a, b);
            case op::MULTIPLY: return result = mul_x2(a, b);
            default: return result = _mm_div_pd(a, b);
            }
        }
        break;
    case op::CALL:
        return result = call_x2(*this, data, series, rows, ref, context, solution);
    default:
        break;
    }
    if (!op::is_pointwise(id)) return evaluate_row_x2(result, data, series, rows, ref, context, solution, 0);
    return result = fold_x2(*this, data, series, rows, ref, context, [&](const Expression& c) {
        __m128d r;
        return c.evaluate_x2(r, data, series, rows, ref, context, solution);
    });
}

__m128d& Expression::evaluate_row_x2(__m128d& result, const Data_set& data, int series,
                                     const int* rows, const Row_ref_x2& ref, const Context& context,
                                     const evo::Solution& solution, int delay) const {
    const int id = op.id;
    const auto series_rows = [&]() -> std::int64_t {
        if (series < 0 || static_cast<std::size_t>(series) >= data.series.size()) return 0;
        return data.series[static_cast<std::size_t>(series)].row_count();
    };
    switch (id) {
    case op::VARIABLE:
        return result = variable_x2(data, series, rows, op.variable, delay);
    case op::CALL:
        return result = expanded_call_x2(*this, data, series, rows, ref, context, solution, delay);
    case op::DELAY_COLUMN: {
        const long long k = window_column(data, context, op.index);
        if (k < 0) return result = nan_x2();
        std::int64_t lag = std::llabs(static_cast<std::int64_t>(op.integer)) % context.history_rows;
        if (lag < 0) lag = -lag;
        return result = variable_x2(data, series, rows, static_cast<int>(k), add_delay(delay, lag));
    }
    case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN: case op::SMM_COLUMN: {
        const long long k = window_column(data, context, op.index);
        if (k < 0) return result = nan_x2();
        return result = window_x2(subtree_form(id), op.integer, delay, series_rows(), true, [&](int d) {
            return variable_x2(data, series, rows, static_cast<int>(k), d);
        });
    }
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM:
        if (children.size() != 1) return result = nan_x2();
        return result = window_x2(id, op.integer, delay, series_rows(), !reads_no_data(children.front()), [&](int d) {
            __m128d r;
            return children.front().evaluate_row_x2(r, data, series, rows, ref, context, solution, d);
        });
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return result = _mm_set1_pd(structure_query(*this, context, &solution));
    case op::MEAN: case op::STD: case op::MEDIAN: case op::IQR: case op::IQM: case op::SUM: {
        Statistic statistic;
        if (children.empty() || !statistic_of(id, statistic)) return result = nan_x2();
        return result = statistic_x2(children.front(), statistic, data, context, solution, delay);
    }
    case op::ROW_COUNT:
        return result = _mm_set1_pd(static_cast<double>(context.usable_row_count(data)));
    case op::OCCURRENCES: {
        if (children.empty()) return result = nan_x2();
        const Expression& a = children.front();
        __m128d v;
        a.evaluate_row_x2(v, data, series, rows, ref, context, solution, delay);
        const double count1 = a.aggregate_occurrences(lane1(v), data, context, &solution, delay);
        const double count0 = a.aggregate_occurrences(lane0(v), data, context, &solution, delay);
        return result = lanes_x2(count0, count1);
    }
    case op::DENSITY:
        return aggregate_density_x2(result, data, series, rows, context, solution, delay);
    default:
        break;
    }
    if (!op::is_pointwise(id)) return result = nan_x2();
    return result = fold_x2(*this, data, series, rows, ref, context, [&](const Expression& c) {
        __m128d r;
        return c.evaluate_row_x2(r, data, series, rows, ref, context, solution, delay);
    });
}

__m128d& Expression::aggregate_density_x2(__m128d& result, const Data_set& data, int series,
                                          const int* rows, const Context& context,
                                          const evo::Solution& solution, int delay) const {
    const Data_series* s = &data.series[static_cast<std::size_t>(series)];
    const int r0 = rows[0], r1 = rows[1];
    const double density1 = aggregate_density(data, series, r0, Row_ref{s, r0}, context, &solution, delay);
    const double density0 = aggregate_density(data, series, r1, Row_ref{s, r1}, context, &solution, delay);
    return result = lanes_x2(density0, density1);
}

__m128d& Expression::aggregate_mean_x2(__m128d& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::mean, data, context, solution, delay);
}

__m128d& Expression::aggregate_std_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::std, data, context, solution, delay);
}

__m128d& Expression::aggregate_median_x2(__m128d& result, const Data_set& data, const Context& context,
                                         const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::median, data, context, solution, delay);
}

__m128d& Expression::aggregate_iqr_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::iqr, data, context, solution, delay);
}

__m128d& Expression::aggregate_iqm_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::iqm, data, context, solution, delay);
}

__m128d& Expression::aggregate_sum_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    return result = statistic_x2(*this, Statistic::sum, data, context, solution, delay);
}

}  // namespace math
