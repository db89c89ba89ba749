#pragma once
// The record of each evaluation path's lane type (one double, two doubles, four floats): how a
// lane is made, read and stored, and, as fields of the record, where the path departs from the
// others. The walk (walk.hpp), the window arithmetic and the column window forms read nothing
// else of a path.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/columns_x4.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/eval/register_code_run.hpp"
#include "math/eval/value_cache.hpp"
#include "math/eval/windows.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

// Which term of a smoothing step, e * keep + newer * take, gives its NaN when both are NaN: the
// sum's operands are pinned in that order.
enum class Smoothing_nan : std::uint8_t {
    newer,    // the newer value's term
    running,  // the running value's term
};

// In which order a block computes its per-row values (density, occurrences, the column
// medians): they fill the value caches, so the order is kept.
enum class Row_order : std::uint8_t {
    one_row,
    stored,  // rows[0] first, which is the last lane
    lanes,   // lane 0 first, which is the last row stored
};

// How the column window forms of the operator switch treat the rows of a block.
enum class Column_forms : std::uint8_t {
    one_row,         // the routines of windows.hpp at the row
    per_lane,        // those routines lane by lane, once the whole block has passed the start test
    packed_means,    // the means on the lanes, the median lane by lane in double precision; once
                     // the whole block has passed the start test, and NaN in every lane for a
                     // window longer than the series
};

// Where an expanded equation call counts the calls above it.
enum class Call_depth : std::uint8_t {
    per_thread,  // evaluation::call_depth, which the aggregates' row evaluations continue
    per_frame,   // Evaluation_frame::depth, from 0 at each evaluation of a block
};

// A window longer than the series over a child that reads no data.
enum class Equal_values : std::uint8_t {
    short_form,  // window_of_equal_values, lane by lane
    walked,      // the window's own loop over the one value, NaN past longest_walked_window
};

template <class Lane>
struct Lane_traits;

// The frame of a lane type's path.
template <class Lane>
using Frame = typename Lane_traits<Lane>::Frame;

// ---- the row evaluator: one double ----

template <>
struct Lane_traits<double> {
    using Frame = Row_frame;
    using Rows = int;
    using Stored = double;   // element of a window buffer or an argument array
    using Scalar = double;   // precision of the window counts, weights and smoothing constant
    static constexpr int lanes = 1;
    static constexpr Smoothing_nan subtree_smoothing_nan = Smoothing_nan::newer;
    static constexpr Row_order row_order = Row_order::one_row;
    static constexpr Column_forms column_forms = Column_forms::one_row;
    static constexpr Call_depth call_depth = Call_depth::per_thread;
    static constexpr Equal_values equal_values = Equal_values::short_form;
    static constexpr bool median_inside_series = false;

    static double nan() noexcept { return std::numeric_limits<double>::quiet_NaN(); }
    static double splat(double v) noexcept { return v; }
    // Lane j widened to double.
    static double lane(double v, int) noexcept { return v; }
    // The value whose lane j is v[j], rounded once to the lane's precision.
    static double from_doubles(const double* v) noexcept { return v[0]; }
    // Element m / 2 of the window after the path's sort.
    static double median(double* window, std::int64_t m) noexcept { return window_median(window, m); }

    // Column v of the frame's series at its row minus delay.
    static double variable(const Row_frame& f, std::int64_t v, int delay) noexcept {
        const Data_series* s = evaluation::series_at(f.data, f.series);
        if (!s) return nan();
        const std::int64_t q = static_cast<std::int64_t>(f.rows) - delay;
        if (q < 0 || q >= s->row_count() || v < 0 || v >= s->column_count()) return nan();
        return s->columns[static_cast<std::size_t>(v)][static_cast<std::size_t>(q)];
    }
    // Variable v at the reference (the operator switch's source).
    static double read_ref(const Row_ref& ref, int v) noexcept {
        return ref.series ? ref.series->value(ref.row, v) : nan();
    }
    // A data-free operator from its argument slots.
    static double kernel(const Op& o, const double* a) noexcept { return kernels::of(o.id).scalar(o, a); }
    // The operator switch: data-free operators, the variable at the reference and the column
    // window forms.
    static double apply(const Op& o, const Row_frame& f, const double* a) { return apply_at(o, f, a); }
    // The caches of the statistics over all rows.
    static const Value_cache_set& caches(const evo::Solution* source) { return cache_set_of(source); }
    // The called equation's register code on count argument values.
    static double run_call(const evo::Solution_equation& eq, const Row_frame& f, const Context& called,
                           const double* args, int count) {
        return run_register_code(eq.code, eq.used, nan(), [&](const Op& o, double& result, const double* slots) {
            result = Expression::apply_op(o, f.data, f.series, f.rows, args, count, called, slots);
        });
    }
};

// ---- the two-row path: two doubles, lane 0 at rows[1] ----

template <>
struct Lane_traits<Lanes_x2> {
    using Frame = Pair_frame;
    using Rows = const int*;
    using Stored = Lanes_x2;
    using Scalar = double;
    static constexpr int lanes = 2;
    static constexpr Smoothing_nan subtree_smoothing_nan = Smoothing_nan::running;
    static constexpr Row_order row_order = Row_order::stored;
    static constexpr Column_forms column_forms = Column_forms::per_lane;
    static constexpr Call_depth call_depth = Call_depth::per_thread;
    static constexpr Equal_values equal_values = Equal_values::short_form;
    static constexpr bool median_inside_series = false;

    static Lanes_x2 nan() noexcept { return nan_x2(); }
    static Lanes_x2 splat(double v) noexcept { return _mm_set1_pd(v); }
    static double lane(Lanes_x2 v, int j) noexcept { return j == 0 ? lane0(v) : lane1(v); }
    static Lanes_x2 from_doubles(const double* v) noexcept { return lanes_x2(v[0], v[1]); }
    // Each lane sorted by ordered exchanges, so a NaN stays where it is.
    static Lanes_x2 median(Lanes_x2* window, std::int64_t m) noexcept {
        pair_lanes_sort(reinterpret_cast<__m128d*>(window), static_cast<std::size_t>(m));
        return window[m / 2];
    }

    static Lanes_x2 variable(const Pair_frame& f, std::int64_t v, int delay) noexcept {
        const Data_series* s = evaluation::series_at(f.data, f.series);
        if (!s) return nan();
        auto at = [&](int row) {
            const std::int64_t q = static_cast<std::int64_t>(row) - delay;
            if (q < 0 || q > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<double>::quiet_NaN();
            return s->value(static_cast<int>(q), static_cast<int>(v));
        };
        return lanes_x2(at(f.rows[1]), at(f.rows[0]));
    }
    static Lanes_x2 read_ref(const Row_ref_x2& ref, int v) noexcept { return read_variable_x2(ref, v); }
    static Lanes_x2 kernel(const Op& o, const Lanes_x2* a) noexcept {
        return kernels::of(o.id).pair(o, reinterpret_cast<const __m128d*>(a));
    }
    static Lanes_x2 apply(const Op& o, const Pair_frame& f, const Lanes_x2* a) {
        return apply_pair(o, f, reinterpret_cast<const __m128d*>(a));
    }
    static const Value_cache_set& caches(const evo::Solution*) { return two_row_cache_set(); }
    static Lanes_x2 run_call(const evo::Solution_equation& eq, const Pair_frame& f, const Context& called,
                             const Lanes_x2* args, int count) {
        __m128d result;
        return eq.code.evaluate_x2(result, f.data, f.series, f.rows,
                                   Counted_slots_x2{reinterpret_cast<const __m128d*>(args), count}, called, eq.used);
    }
};

// ---- the four-row path: four floats, lane j at rows[3 - j] ----

template <>
struct Lane_traits<Lanes_x4> {
    using Frame = Quad_frame;
    using Rows = const int*;
    using Stored = Lanes_x4;
    using Scalar = float;
    static constexpr int lanes = 4;
    static constexpr Smoothing_nan subtree_smoothing_nan = Smoothing_nan::newer;
    static constexpr Row_order row_order = Row_order::lanes;
    static constexpr Column_forms column_forms = Column_forms::packed_means;
    static constexpr Call_depth call_depth = Call_depth::per_frame;
    static constexpr Equal_values equal_values = Equal_values::walked;
    // Longest window over a child that reads no data that is still walked offset by offset
    // when it is longer than the series.
    static constexpr std::int64_t longest_walked_window = std::int64_t{1} << 20;
    // A median over a variable leaf longer than the series is the median of the stretch of
    // each lane's window that lies inside the series (median_inside_series below).
    static constexpr bool median_inside_series = true;

    static Lanes_x4 nan() noexcept { return nan_x4(); }
    static Lanes_x4 splat(double v) noexcept { return _mm_set1_ps(static_cast<float>(v)); }
    static double lane(Lanes_x4 v, int j) noexcept { return static_cast<double>(v[j]); }
    static Lanes_x4 from_doubles(const double* v) noexcept {
        return lanes_x4(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                        static_cast<float>(v[3]));
    }
    static Lanes_x4 median(Lanes_x4* window, std::int64_t m) noexcept {
        quad_lanes_sort(window, static_cast<std::size_t>(m));
        return window[m / 2];
    }
    // The median of a window of m lags over a variable leaf of a series of series_rows rows
    // read at delay, m being longer than the series. The sort leaves the NaN of every row
    // outside the series where it is and orders the numbers around them, so each lane sorts
    // just the stretch of the window that lies inside the series.
    template <class At>
    static Lanes_x4 median_inside(std::int64_t m, const int* rows, int delay, std::int64_t series_rows, const At& at) {
        alignas(16) float lane[4];
        std::vector<Lanes_x4> window;
        for (int j = 0; j < 4; ++j) {
            const std::int64_t newest = static_cast<std::int64_t>(rows[3 - j]) - delay;
            const std::int64_t lo = std::max<std::int64_t>(0, newest - series_rows + 1);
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

    static Lanes_x4 variable(const Quad_frame& f, std::int64_t v, int delay) noexcept {
        const Data_series* s = evaluation::series_at(f.data, f.series);
        return s ? x4::read_column(*s, v, f.rows, delay) : nan();
    }
    static Lanes_x4 read_ref(const Row_ref_x4& ref, int v) noexcept {
        return ref.series ? x4::read_column(*ref.series, v, ref.rows, 0) : nan();
    }
    static Lanes_x4 kernel(const Op& o, const Lanes_x4* a) noexcept {
        Lanes_x4 result;
        kernels::of(o.id).quad(o, 1, &a[0], &a[1], &a[2], &result);
        return result;
    }
    static Lanes_x4 apply(const Op& o, const Quad_frame& f, const Lanes_x4* a) { return apply_quad(o, f, a); }
    // The statistics share the scalar caches with the row evaluator: a statistic memoised by
    // one is a hit for the other.
    static const Value_cache_set& caches(const evo::Solution*) { return scalar_cache_set(); }
    static Lanes_x4 run_call(const evo::Solution_equation& eq, const Quad_frame& f, const Context& called,
                             const Lanes_x4* args, int count) {
        Lanes_x4 result;
        eq.code.evaluate_x4(result, f.data, f.series, f.rows, Counted_slots_x4{args, count}, called, eq.used);
        return result;
    }
};

// The row of lane j of a block: the lanes hold the rows in the reverse of their stored order.
template <class Lane>
int row_of_lane(typename Lane_traits<Lane>::Rows rows, int j) noexcept {
    if constexpr (Lane_traits<Lane>::lanes == 1) {
        return rows;
    } else {
        return rows[Lane_traits<Lane>::lanes - 1 - j];
    }
}

// The row evaluator's frame at the row of lane j.
template <class Lane>
Row_frame lane_frame(const Frame<Lane>& f, int j) noexcept {
    if constexpr (Lane_traits<Lane>::lanes == 1) {
        return f;
    } else {
        return row_frame(f.data, f.series, row_of_lane<Lane>(f.rows, j), f.context, f.source, f.delay);
    }
}

// The value whose lane j is the double f(j) rounded once to the lane's precision, the lanes
// computed in the path's row order.
template <class Lane, class F>
Lane from_lanes(const F& f) {
    using T = Lane_traits<Lane>;
    double lane[T::lanes];
    if constexpr (T::row_order == Row_order::stored) {
        for (int j = T::lanes - 1; j >= 0; --j) lane[j] = f(j);
    } else {
        for (int j = 0; j < T::lanes; ++j) lane[j] = f(j);
    }
    return T::from_doubles(lane);
}

}  // namespace math
