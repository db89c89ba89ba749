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
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/small_buffer.hpp"
#include "math/eval/windows.hpp"

namespace math {

namespace {

using evaluation::call_depth;
using evaluation::Depth_guard;

int add_delay(int delay, std::int64_t lag) noexcept { return evaluation::shifted(delay, lag); }

double at_row(const Data_series& s, std::int64_t row, int column) noexcept {
    if (row < 0 || row > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<double>::quiet_NaN();
    return s.value(static_cast<int>(row), column);
}

// Variable v of the frame's series at (row - delay), lane by lane.
__m128d variable_x2(const Pair_frame& f, int v, int delay) noexcept {
    const Data_series* s = evaluation::series_at(f.data, f.series);
    if (!s) return nan_x2();
    return lanes_x2(at_row(*s, static_cast<std::int64_t>(f.rows[1]) - delay, v),
                    at_row(*s, static_cast<std::int64_t>(f.rows[0]) - delay, v));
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

__m128d pair_row_value(const Expression& e, const Pair_frame& f);

// Pointwise node: too few children give NaN, extra children fold to the left.
template <class Child>
__m128d fold_x2(const Expression& e, const Pair_frame& f, const Child& child) {
    return evaluation::fold_pointwise(e, child, [&](const __m128d* s) { return apply_pair(e.op, f, s); }, nan_x2());
}

// An equation call at the top: the called equation's register code runs on the arguments.
__m128d call_x2(const Expression& e, const Pair_frame& f) {
    const evo::Solution& solution = *f.source;
    const int i = e.op.index;
    const evo::Solution_equation* equation = evaluation::called_equation(solution, f.context, i);
    if (!equation) return nan_x2();
    const evo::Solution_equation& eq = *equation;
    const Context& called = f.context.equation_contexts[static_cast<std::size_t>(i)];
    const int v = called.variable_count;
    const std::size_t k = e.children.size();
    auto argument = [&](std::size_t j) {
        const Expression& c = e.children[j];
        // A compound argument that the called code never reads is not evaluated.
        if (!c.children.empty() && !eq.uses_variable(static_cast<int>(j))) return nan_x2();
        return pair_value(c, f);
    };
    __m128d result;
    if (v < small_call_slots && k < static_cast<std::size_t>(small_call_slots)) {
        Call_slots_x2 slots;
        for (std::size_t j = 0; j < k; ++j) slots.slot[j] = argument(j);
        for (std::size_t j = k; j < static_cast<std::size_t>(small_call_slots); ++j) slots.slot[j] = nan_x2();
        return eq.code.evaluate_x2(result, f.data, f.series, f.rows, slots, called, eq.used);
    }
    // Slots past the call's own arguments would only hold NaN, which a variable outside the
    // array reads anyway: the array never grows beyond the argument count, whatever variable
    // count the settings claim.
    const std::size_t count = std::min(k, v > 0 ? static_cast<std::size_t>(v) : std::size_t{0});
    Small_buffer<Lanes_x2, small_call_slots> slots(count);
    for (std::size_t j = 0; j < count; ++j) slots[j] = argument(j);
    return eq.code.evaluate_x2(result, f.data, f.series, f.rows,
                               Counted_slots_x2{slots.data(), static_cast<int>(count)}, called, eq.used);
}

// A statistic of this argument over all usable rows, memoised in the two-row caches; the same
// double in both lanes.
__m128d statistic_x2(const Expression& argument, Statistic statistic, const Data_set& data, const Context& context,
                     const evo::Solution& solution, int delay) {
    return _mm_set1_pd(argument.aggregate(statistic, two_row_cache_set(), data, context, &solution, delay));
}

// Density at each row of the pair, lane 1 (row r0) first.
__m128d density_x2(const Expression& e, const Pair_frame& f) {
    const int r0 = f.rows[0], r1 = f.rows[1];
    const double density1 = density_value(e, row_frame(f.data, f.series, r0, f.context, f.source, f.delay));
    const double density0 = density_value(e, row_frame(f.data, f.series, r1, f.context, f.source, f.delay));
    return lanes_x2(density0, density1);
}

// An equation call reached below a data-context node: the called equation's tree with the
// call's arguments put in, evaluated under the equation's context.
__m128d expanded_call_x2(const Expression& e, const Pair_frame& f) {
    Expression body;
    Context callee;
    if (!evaluation::prepare_expanded_call(e, *f.source, f.context, call_depth, body, callee)) return nan_x2();
    const Depth_guard guard;
    return pair_row_value(body, f.under(callee));
}

}  // namespace

__m128d pair_value(const Expression& e, const Pair_frame& f) {
    const Op& o = e.op;
    // The commonest nodes, computed in place exactly as the kernel table computes them.
    switch (o.id) {
    case op::CONSTANT:
        if (e.children.empty()) return _mm_set1_pd(o.value);
        break;
    case op::VARIABLE:
        if (e.children.empty()) return read_variable_x2(f.ref, o.variable);
        break;
    case op::ADD: case op::SUBTRACT: case op::MULTIPLY: case op::DIVIDE:
        if (e.children.size() == 2) {
            const __m128d a = pair_value(e.children[0], f);
            const __m128d b = pair_value(e.children[1], f);
            switch (o.id) {
            case op::ADD: return add_x2(a, b);
            case op::SUBTRACT: return _mm_sub_pd(a, b);
            case op::MULTIPLY: return mul_x2(a, b);
            default: return _mm_div_pd(a, b);
            }
        }
        break;
    case op::CALL:
        return call_x2(e, f);
    default:
        break;
    }
    if (!op::is_pointwise(o.id)) return pair_row_value(e, f);
    return fold_x2(e, f, [&f](const Expression& c) { return pair_value(c, f); });
}

namespace {

// Expression::evaluate_row_x2: variables read at (row - delay), equation calls expanded.
__m128d pair_row_value(const Expression& e, const Pair_frame& f) {
    const Op& o = e.op;
    const int id = o.id;
    switch (id) {
    case op::VARIABLE:
        return variable_x2(f, o.variable, f.delay);
    case op::CALL:
        return expanded_call_x2(e, f);
    case op::DELAY_COLUMN: {
        const long long k = window_column(f.data, f.context, o.index);
        if (k < 0) return nan_x2();
        std::int64_t lag = std::llabs(static_cast<std::int64_t>(o.integer)) % f.context.history_rows;
        if (lag < 0) lag = -lag;
        return variable_x2(f, static_cast<int>(k), add_delay(f.delay, lag));
    }
    case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN: case op::SMM_COLUMN: {
        const long long k = window_column(f.data, f.context, o.index);
        if (k < 0) return nan_x2();
        return window_x2(subtree_form(id), o.integer, f.delay, evaluation::series_rows(f.data, f.series), true,
                         [&](int d) { return variable_x2(f, static_cast<int>(k), d); });
    }
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM: {
        if (e.children.size() != 1) return nan_x2();
        const Expression& child = e.children.front();
        return window_x2(id, o.integer, f.delay, evaluation::series_rows(f.data, f.series), !reads_no_data(child),
                         [&](int d) { return pair_row_value(child, f.delayed(d)); });
    }
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return _mm_set1_pd(structure_query(e, f.context, f.source));
    case op::MEAN: case op::STD: case op::MEDIAN: case op::IQR: case op::IQM: case op::SUM: {
        Statistic statistic;
        if (e.children.empty() || !statistic_of(id, statistic)) return nan_x2();
        return statistic_x2(e.children.front(), statistic, f.data, f.context, *f.source, f.delay);
    }
    case op::ROW_COUNT:
        return _mm_set1_pd(static_cast<double>(f.context.usable_row_count(f.data)));
    case op::OCCURRENCES: {
        if (e.children.empty()) return nan_x2();
        const Expression& a = e.children.front();
        const __m128d v = pair_row_value(a, f);
        const double count1 = a.aggregate_occurrences(lane1(v), f.data, f.context, f.source, f.delay);
        const double count0 = a.aggregate_occurrences(lane0(v), f.data, f.context, f.source, f.delay);
        return lanes_x2(count0, count1);
    }
    case op::DENSITY:
        return density_x2(e, f);
    default:
        break;
    }
    if (!op::is_pointwise(id)) return nan_x2();
    return fold_x2(e, f, [&f](const Expression& c) { return pair_row_value(c, f); });
}

}  // namespace

__m128d& Expression::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x2& ref, const Context& context,
                                 const evo::Solution& solution) const {
    return result = pair_value(*this, Pair_frame{data, series, rows, ref, context, &solution, 0});
}

__m128d& Expression::evaluate_row_x2(__m128d& result, const Data_set& data, int series,
                                     const int* rows, const Row_ref_x2& ref, const Context& context,
                                     const evo::Solution& solution, int delay) const {
    return result = pair_row_value(*this, Pair_frame{data, series, rows, ref, context, &solution, delay});
}

__m128d& Expression::aggregate_density_x2(__m128d& result, const Data_set& data, int series,
                                          const int* rows, const Context& context,
                                          const evo::Solution& solution, int delay) const {
    return result = density_x2(*this, pair_frame(data, series, rows, context, solution, delay));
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
