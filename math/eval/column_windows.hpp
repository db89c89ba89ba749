#pragma once
// The column window forms of the operator switch (45, 46, 72, 73, 74) on any lane type: the
// window is |n| reduced by the history rows, read at the rows themselves without a delay
// offset. A block reads them as its Lane_traits::column_forms says.

#include <cmath>
#include <cstdint>

#include "math/data/data_set.hpp"
#include "math/eval/lane_traits.hpp"
#include "math/eval/window_arithmetic.hpp"
#include "math/eval/windows.hpp"
#include "math/model/context.hpp"
#include "math/model/op.hpp"

namespace math {

// The decay weight x = 0.001^(1/|n|) of the smoothing column form, from the unreduced n; 0 for
// the other forms, which do not read it.
inline double column_decay(const Op& o) noexcept {
    return o.id == op::MMA_COLUMN ? smoothing_decay(std::fabs(static_cast<double>(o.integer))) : 0.0;
}

// A column window form at one row: the routines of windows.hpp, the smoothing form with the
// decay weight x of column_decay.
inline double column_window_at(const Op& o, const Data_set& data, int series, int row, const Context& context,
                               double x) {
    switch (o.id) {
    case op::DELAY_COLUMN: return column_delay(data, series, row, context, o.index, o.integer);
    case op::SMA_COLUMN: return column_sma(data, series, row, context, o.index, o.integer);
    case op::WMA_COLUMN: return column_wma(data, series, row, context, o.index, o.integer);
    case op::MMA_COLUMN: return column_mma(data, series, row, context, o.index, o.integer, x);
    default: return column_smm(data, series, row, context, o.index, o.integer);
    }
}

// A column window form at the rows of a frame of the lane type. On a block the series must
// exist; only the median form may throw (its window buffer).
template <class Lane>
Lane column_window(const Op& o, const Data_set& data, int series, typename Lane_traits<Lane>::Rows rows,
                   const Context& context) {
    using T = Lane_traits<Lane>;
    if constexpr (T::column_forms == Column_forms::one_row) {
        return column_window_at(o, data, series, rows, context, column_decay(o));
    } else {
        const long long k = window_column(data, context, o.index);
        if (k < 0) return T::nan();
        // The median is taken per lane in double precision, each lane with its own row test.
        if (o.id == op::SMM_COLUMN)
            return from_lanes<Lane>([&](int j) {
                return column_smm(data, series, row_of_lane<Lane>(rows, j), context, o.index, o.integer);
            });
        const std::int64_t m = column_window_length(o.integer, context);
        // One row too early for its window spoils the whole block.
        for (int j = 0; j < T::lanes; ++j)
            if (static_cast<std::int64_t>(rows[j]) - m < 0) return T::nan();
        if constexpr (T::column_forms == Column_forms::per_lane) {
            // One decay weight serves every lane.
            const double x = column_decay(o);
            return from_lanes<Lane>(
                [&](int j) { return column_window_at(o, data, series, row_of_lane<Lane>(rows, j), context, x); });
        } else {
            const Data_series& s = data.series[static_cast<std::size_t>(series)];
            // Every row has passed r >= m, so a window longer than the series has a NaN read in
            // each lane already at its newest row: the answer is known without m reads per lane.
            if (o.id != op::DELAY_COLUMN && m > s.row_count()) return T::nan();
            auto lag = [&](std::int64_t i) { return x4::read_column(s, k, rows, i); };
            switch (o.id) {
            case op::DELAY_COLUMN: return lag(m);
            case op::SMA_COLUMN: return m == 0 ? T::nan() : window_sma<Lane>(m, lag);
            case op::WMA_COLUMN: return m == 0 ? T::nan() : window_wma<Lane>(m, lag, Window_order::oldest_first);
            default: {
                if (m == 0) return T::nan();
                return window_mma<Lane>(m, lag, column_smoothing<typename T::Scalar>(column_decay(o)),
                                        Smoothing_nan::running);
            }
            }
        }
    }
}

}  // namespace math
