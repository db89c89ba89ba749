// Four-row block evaluation of expression trees: the walk and the top of the tree on four
// single-precision lanes, the operator switch of the block, and the lane sort of its medians.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/columns_x4.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/eval/walk.hpp"
#include "math/model/expression.hpp"

namespace math {

namespace {

using evaluation::series_at;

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
             [&](std::int32_t v) { return Lane_traits<Lanes_x4>::read_ref(ref, v); },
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

Lanes_x4 quad_row_value(const Expression& e, const Quad_frame& f) { return walk<Lanes_x4>(e, f); }

void Expression::evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                             const Row_ref_x4& ref, const Context& context,
                             const evo::Solution& solution) const {
    result = evaluate_top<Lanes_x4>(*this, Quad_frame{data, series, rows, ref, context, &solution, 0});
}

void Expression::evaluate_row_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x4& ref, const Context& context,
                                 const evo::Solution& solution, int delay) const {
    result = walk<Lanes_x4>(*this, Quad_frame{data, series, rows, ref, context, &solution, delay});
}

Lanes_x4& Expression::aggregate_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                   const evo::Solution& solution, int delay) const {
    Statistic statistic;
    if (children.empty() || !statistic_of(op.id, statistic) || statistic == Statistic::occurrences ||
        statistic == Statistic::density)
        return result = nan_x4();
    return result = statistic_lanes<Lanes_x4>(children.front(), statistic, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_mean_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                        const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::mean, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_std_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::std, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_median_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                          const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::median, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_iqr_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::iqr, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_iqm_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::iqm, data, context, &solution, delay);
}

Lanes_x4& Expression::aggregate_sum_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    return result = statistic_lanes<Lanes_x4>(*this, Statistic::sum, data, context, &solution, delay);
}

void Expression::aggregate_density_x4(Lanes_x4& result, const Data_set& data, int series,
                                      const int* rows, const Row_ref_x4& ref, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    result = density<Lanes_x4>(*this, Quad_frame{data, series, rows, ref, context, &solution, delay});
}

void Expression::aggregate_occurrences_x4(Lanes_x4& result, const Lanes_x4& values, const Data_set& data,
                                          const Context& context, const evo::Solution& solution,
                                          int delay) const {
    // The rows are compared in double precision with the widened float, so a value that single
    // precision cannot hold matches no row, not even its own.
    result = occurrences<Lanes_x4>(*this, values, data, context, &solution, delay);
}

}  // namespace math
