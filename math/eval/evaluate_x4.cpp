// Four-row block evaluation of expression trees: the dispatch of the data-context operators,
// the pointwise recursion with its left fold, and the register-code run of top-level calls.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/columns_x4.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/eval/structure_queries.hpp"
#include "math/eval/aggregate_statistics.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/small_buffer.hpp"
#include "math/eval/windows.hpp"

namespace math {

namespace {

using evaluation::abs64;
using evaluation::series_at;
using evaluation::series_rows;
using evaluation::shifted;

Lanes_x4 splat(float f) noexcept { return _mm_set1_ps(f); }
Lanes_x4 splat(double d) noexcept { return _mm_set1_ps(static_cast<float>(d)); }

// Variable v of the frame's series at the block's rows minus delay.
Lanes_x4 variable_x4(const Quad_frame& f, std::int64_t v, int delay) noexcept {
    const Data_series* s = series_at(f.data, f.series);
    return s ? x4::read_column(*s, v, f.rows, delay) : nan_x4();
}

// Pointwise node: three argument slots filled by child, n-ary nodes folded left.
template <class Child>
Lanes_x4 pointwise(const Expression& e, const Quad_frame& f, const Child& child) {
    return evaluation::fold_pointwise(e, child, [&](const Lanes_x4* s) { return apply_quad(e.op, f, s); }, nan_x4());
}

// A window over a variable leaf: lane j reads row rows[3 - j] - delay - i at lag i, in a series
// of `series_rows` rows.
struct Leaf_rows {
    const int* rows;
    int delay;
    std::int64_t series_rows;
};

// Median of a window over a variable leaf longer than the series. The sort leaves the NaN of
// every row outside the series where it is and orders the numbers around them, so each lane
// sorts just the stretch of the window that lies inside the series.
template <class At>
Lanes_x4 long_leaf_median(std::int64_t m, const Leaf_rows& leaf, const At& at) {
    alignas(16) float lane[4];
    std::vector<Lanes_x4> window;
    for (int j = 0; j < 4; ++j) {
        const std::int64_t newest = static_cast<std::int64_t>(leaf.rows[3 - j]) - leaf.delay;
        const std::int64_t lo = std::max<std::int64_t>(0, newest - leaf.series_rows + 1);
        const std::int64_t hi = std::min<std::int64_t>(m - 1, newest);
        const std::int64_t mid = m / 2;
        lane[j] = std::numeric_limits<float>::quiet_NaN();
        if (mid < lo || mid > hi) continue;
        window.clear();
        for (std::int64_t i = lo; i <= hi; ++i) window.push_back(at(i));
        quad_lanes_sort(window.data(), window.size());
        lane[j] = window[static_cast<std::size_t>(mid - lo)][j];
    }
    return _mm_load_ps(lane);
}

// The subtree windows over a child read at further lags. Over a variable leaf a window longer
// than the series reaches a row it does not have in every lane; that NaN decides the means at
// once and confines the median's work to the series.
template <class At>
Lanes_x4 walk_window_x4(int id, std::int64_t m, const At& at);

// Longest window over a child that reads no data that is still walked offset by offset when it
// is longer than the series; a longer one gives NaN.
constexpr std::int64_t max_equal_value_window = std::int64_t{1} << 20;

template <class At>
Lanes_x4 window_x4(int id, std::int32_t n, const At& at, const Leaf_rows* leaf, std::int64_t series_rows,
                   bool child_reads_data) {
    const std::int64_t m = abs64(n);
    if (m == 0) return nan_x4();
    if (leaf && m > leaf->series_rows &&
        static_cast<std::int64_t>(leaf->delay) + m <= std::numeric_limits<std::int32_t>::max()) {
        if (id == op::SMM) return long_leaf_median(m, *leaf, at);
        if (id == op::SMA || id == op::WMA || id == op::MMA) return nan_x4();
    }
    if (m > series_rows) {
        // Any other child longer than the series: one that reads data gives NaN, as on the
        // scalar paths, without |n| evaluations; one that reads no data has one value at every
        // offset and is walked over that value, up to a bound.
        if (child_reads_data || m > max_equal_value_window) return nan_x4();
        const Lanes_x4 v = at(0);
        return walk_window_x4(id, m, [&v](std::int64_t) { return v; });
    }
    return walk_window_x4(id, m, at);
}

// The window loops themselves, over m >= 1 offsets.
template <class At>
Lanes_x4 walk_window_x4(int id, std::int64_t m, const At& at) {
    switch (id) {
    case op::SMA: {
        Lanes_x4 sum = _mm_setzero_ps();
        for (std::int64_t i = 0; i < m; ++i) sum = _mm_add_ps(sum, at(i));
        return _mm_div_ps(sum, splat(static_cast<float>(m)));
    }
    case op::WMA: {
        Lanes_x4 sum = _mm_setzero_ps(), total = _mm_setzero_ps();
        for (std::int64_t i = 0; i < m; ++i) {
            const Lanes_x4 w = splat(static_cast<float>(m - i));
            sum = _mm_add_ps(sum, _mm_mul_ps(at(i), w));
            total = _mm_add_ps(total, w);
        }
        return _mm_div_ps(sum, total);
    }
    case op::MMA: {
        const float alpha = static_cast<float>(1.0 - std::exp(std::log(0.001) / static_cast<double>(m)));
        const Lanes_x4 a = splat(alpha);
        const Lanes_x4 b = splat(1.0f - alpha);
        Lanes_x4 e = at(m - 1);
        for (std::int64_t i = 1; i < m; ++i) e = _mm_add_ps(_mm_mul_ps(e, b), _mm_mul_ps(at(m - 1 - i), a));
        return e;
    }
    case op::SMM: {
        std::vector<Lanes_x4> window;
        window.reserve(static_cast<std::size_t>(m));
        for (std::int64_t i = 0; i < m; ++i) window.push_back(at(i));
        quad_lanes_sort(window.data(), window.size());
        return window[static_cast<std::size_t>(m / 2)];
    }
    default:
        return nan_x4();
    }
}

// Each lane is the scalar density of its own row, in double precision, rounded once.
Lanes_x4 density_x4(const Expression& node, const Quad_frame& f) {
    alignas(16) float lane[4];
    for (int j = 0; j < 4; ++j)
        lane[j] = static_cast<float>(density_value(node, row_frame(f.data, f.series, f.rows[3 - j], f.context, f.source, f.delay)));
    return _mm_load_ps(lane);
}

// A statistic of this argument over all usable rows from the scalar caches, which the four-row
// path shares with the row evaluator: the double rounded to float once, in all four lanes.
Lanes_x4 statistic_x4(const Expression& argument, Statistic statistic, const Data_set& data, const Context& context,
                      const evo::Solution& solution, int delay) {
    return splat(argument.aggregate(statistic, scalar_cache_set(), data, context, &solution, delay));
}

Lanes_x4 row_x4(const Expression& e, const Quad_frame& f, int depth);

// A call below a data-context node: the called equation's tree with the call's arguments put
// in, evaluated under the equation's context. depth counts the expansions above it.
Lanes_x4 expanded_call_x4(const Expression& node, const Quad_frame& f, int depth) {
    Expression body;
    Context callee;
    if (!evaluation::prepare_expanded_call(node, *f.source, f.context, depth, body, callee)) return nan_x4();
    return row_x4(body, f.under(callee), depth + 1);
}

Lanes_x4 column_window_row_x4(const Expression& node, const Quad_frame& f) {
    const long long k = window_column(f.data, f.context, node.op.index);
    if (k < 0) return nan_x4();
    auto at = [&](std::int64_t lag) { return variable_x4(f, k, shifted(f.delay, lag)); };
    if (node.op.id == op::DELAY_COLUMN) {
        std::int64_t lag = abs64(node.op.integer) % static_cast<std::int64_t>(f.context.history_rows);
        return at(lag < 0 ? -lag : lag);
    }
    int id = op::SMM;
    switch (node.op.id) {
    case op::SMA_COLUMN: id = op::SMA; break;
    case op::WMA_COLUMN: id = op::WMA; break;
    case op::MMA_COLUMN: id = op::MMA; break;
    default: break;
    }
    const std::int64_t rows = series_rows(f.data, f.series);
    const Leaf_rows leaf{f.rows, f.delay, rows};
    return window_x4(id, node.op.integer, at, &leaf, rows, true);
}

// Expression::evaluate_row_x4: variables read at (row - delay), equation calls expanded.
Lanes_x4 row_x4(const Expression& e, const Quad_frame& f, int depth) {
    const int id = e.op.id;
    switch (static_cast<std::uint32_t>(id)) {
    case op::VARIABLE: return variable_x4(f, e.op.variable, f.delay);
    case op::CALL: return expanded_call_x4(e, f, depth);
    case op::D: return nan_x4();
    case op::DELAY_COLUMN: case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN:
    case op::SMM_COLUMN:
        return column_window_row_x4(e, f);
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM: {
        if (e.children.size() != 1) return nan_x4();
        const Expression& child = e.children.front();
        auto at = [&](std::int64_t lag) { return row_x4(child, f.delayed(shifted(f.delay, lag)), depth); };
        if (id == op::DELAY) return at(e.op.integer);
        const std::int64_t rows = series_rows(f.data, f.series);
        const Leaf_rows leaf{f.rows, f.delay, rows};
        return window_x4(id, e.op.integer, at, child.op.id == op::VARIABLE ? &leaf : nullptr, rows,
                         !reads_no_data(child));
    }
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return splat(structure_query(e, f.context, f.source));
    case op::MEAN: case op::STD: case op::MEDIAN: case op::IQR: case op::IQM: case op::SUM: {
        Lanes_x4 r;
        return e.aggregate_x4(r, f.data, f.context, *f.source, f.delay);
    }
    case op::ROW_COUNT: return splat(static_cast<float>(f.context.usable_row_count(f.data)));
    case op::OCCURRENCES: {
        if (e.children.empty()) return nan_x4();
        const Expression& child = e.children.front();
        Lanes_x4 r;
        child.aggregate_occurrences_x4(r, row_x4(child, f, depth), f.data, f.context, *f.source, f.delay);
        return r;
    }
    case op::DENSITY:
        return density_x4(e, f);
    default:
        break;
    }
    if (!op::is_pointwise(id)) return nan_x4();
    return pointwise(e, f, [&](const Expression& c) { return row_x4(c, f, depth); });
}

Lanes_x4 top_x4(const Expression& e, const Quad_frame& f);

// An equation call at the top: the called equation's register code runs on the arguments.
Lanes_x4 register_call_x4(const Expression& node, const Quad_frame& f) {
    const evo::Solution& solution = *f.source;
    const int i = node.op.index;
    const evo::Solution_equation* called = evaluation::called_equation(solution, f.context, i);
    if (!called) return nan_x4();
    const Context& sub = f.context.equation_contexts[static_cast<std::size_t>(i)];
    const evo::Solution_equation& eq = *called;

    const int len = evaluation::call_argument_slots(node.children.size(), sub.variable_count);
    Small_buffer<Lanes_x4, small_call_slots> args(static_cast<std::size_t>(len));
    for (int j = 0; j < len; ++j) {
        const Expression& child = node.children[static_cast<std::size_t>(j)];
        // A compound argument that the called code never reads is not evaluated.
        args[static_cast<std::size_t>(j)] =
            (child.children.empty() || eq.uses_variable(j)) ? top_x4(child, f) : nan_x4();
    }
    const Counted_slots_x4 slots{args.data(), len};

    Lanes_x4 result;
    return eq.code.evaluate_x4(result, f.data, f.series, f.rows, slots, sub, eq.used);
}

// Expression::evaluate_x4: delay 0; calls at this level run their register code.
Lanes_x4 top_x4(const Expression& e, const Quad_frame& f) {
    if (e.op.id == op::CALL) return register_call_x4(e, f);
    if (!op::is_pointwise(e.op.id)) return row_x4(e, f, 0);
    return pointwise(e, f, [&f](const Expression& c) { return top_x4(c, f); });
}

// The operators that read the data set at the block's rows; every other one is pure.
template <class Variable>
void apply_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series, const int* rows,
              const Variable& variable, const Context& context, const Lanes_x4* a) {
    const int id = o.id;
    if (id == op::VARIABLE) {
        result = variable(o.variable);
    } else if (op::is_column_window(id)) {
        result = series_at(data, series) ? x4::column_window(o, data, series, rows, context) : nan_x4();
    } else {
        kernels::of(id).quad(o, 1, &a[0], &a[1], &a[2], &result);
    }
}

}  // namespace

namespace {
// The exchange sort on all four lanes at once, for short windows.
void exchange_sort_x4(Lanes_x4* v, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        __m128 low = v[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const __m128 other = v[j];
            // Exchange where the lane at i is greater: false whenever either lane is NaN.
            const __m128 swap = _mm_cmpgt_ps(low, other);
            v[j] = _mm_or_ps(_mm_and_ps(swap, low), _mm_andnot_ps(swap, other));
            low = _mm_or_ps(_mm_and_ps(swap, other), _mm_andnot_ps(swap, low));
        }
        v[i] = low;
    }
}
}  // namespace

void quad_lanes_sort(Lanes_x4* v, std::size_t n) noexcept {
    if (n <= 64) return exchange_sort_x4(v, n);
    // Longer windows: the exchanges leave every NaN in place and the numbers of the lane
    // ascending around them, which any sort of the numbers reproduces bit for bit unless the
    // lane holds zeros of both signs (equal, yet told apart). Only such a lane takes the
    // quadratic exchanges.
    std::vector<float> numbers;
    try {
        numbers.reserve(n);
    } catch (...) {
        return exchange_sort_x4(v, n);
    }
    for (int lane = 0; lane < 4; ++lane) {
        numbers.clear();
        bool plus_zero = false, minus_zero = false;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = v[i][lane];
            if (std::isnan(x)) continue;
            if (x == 0.0f) (std::signbit(x) ? minus_zero : plus_zero) = true;
            numbers.push_back(x);
        }
        if (plus_zero && minus_zero) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    if (v[i][lane] > v[j][lane]) {
                        // Lanes of a vector type do not bind to references under every compiler.
                        const float a = v[i][lane];
                        v[i][lane] = v[j][lane];
                        v[j][lane] = a;
                    }
            continue;
        }
        std::sort(numbers.begin(), numbers.end());
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(v[i][lane])) v[i][lane] = numbers[k++];
    }
}

void Expression::apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                             const int* rows, const Row_ref_x4& ref, const Context& context,
                             const Lanes_x4* a) {
    apply_x4(o, result, data, series, rows,
             [&](std::int32_t v) {
                 return ref.series ? x4::read_column(*ref.series, v, ref.rows, 0) : nan_x4();
             },
             context, a);
}

Lanes_x4 apply_quad(const Op& o, const Quad_frame& f, const Lanes_x4* a) {
    Lanes_x4 result;
    Expression::apply_op_x4(o, result, f.data, f.series, f.rows, f.ref, f.context, a);
    return result;
}

void Expression::apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                             const int* rows, const Call_slots_x4& slots, const Context& context,
                             const Lanes_x4* a) {
    apply_x4(o, result, data, series, rows,
             [&](std::int32_t v) {
                 return (v >= 0 && static_cast<std::size_t>(v) < slots.size()) ? slots[static_cast<std::size_t>(v)]
                                                                               : nan_x4();
             },
             context, a);
}

void Expression::apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                             const int* rows, const Counted_slots_x4& slots, const Context& context,
                             const Lanes_x4* a) {
    apply_x4(o, result, data, series, rows,
             [&](std::int32_t v) { return (v >= 0 && v < slots.count) ? slots.slots[v] : nan_x4(); },
             context, a);
}

Lanes_x4 quad_row_value(const Expression& e, const Quad_frame& f) { return row_x4(e, f, 0); }

void Expression::evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                             const Row_ref_x4& ref, const Context& context,
                             const evo::Solution& solution) const {
    result = top_x4(*this, Quad_frame{data, series, rows, ref, context, &solution, 0});
}

void Expression::evaluate_row_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x4& ref, const Context& context,
                                 const evo::Solution& solution, int delay) const {
    result = quad_row_value(*this, Quad_frame{data, series, rows, ref, context, &solution, delay});
}

Lanes_x4& Expression::aggregate_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                   const evo::Solution& solution, int delay) const {
    Statistic statistic;
    if (children.empty() || !statistic_of(op.id, statistic) || statistic == Statistic::occurrences ||
        statistic == Statistic::density)
        return result = nan_x4();
    return result = statistic_x4(children.front(), statistic, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_mean_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                        const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::mean, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_std_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::std, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_median_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                          const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::median, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_iqr_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::iqr, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_iqm_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::iqm, data, context, solution, delay);
}

Lanes_x4& Expression::aggregate_sum_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_x4(*this, Statistic::sum, data, context, solution, delay);
}

void Expression::aggregate_density_x4(Lanes_x4& result, const Data_set& data, int series,
                                      const int* rows, const Row_ref_x4& ref, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    result = density_x4(*this, Quad_frame{data, series, rows, ref, context, &solution, delay});
}

void Expression::aggregate_occurrences_x4(Lanes_x4& result, const Lanes_x4& values, const Data_set& data,
                                          const Context& context, const evo::Solution& solution,
                                          int delay) const {
    // The rows are compared in double precision with the widened float, so a value that single
    // precision cannot hold matches no row, not even its own.
    alignas(16) float lane[4];
    for (int j = 0; j < 4; ++j) {
        const double v = static_cast<double>(values[j]);
        lane[j] = static_cast<float>(aggregate_occurrences(v, data, context, &solution, delay));
    }
    result = _mm_load_ps(lane);
}

}  // namespace math
