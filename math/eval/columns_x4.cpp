// Column reads and column windows of the four-row path, in single-precision lanes.

#include "math/eval/columns_x4.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/windows.hpp"

namespace math {
namespace x4 {

namespace {
inline Lanes_x4 splat(float f) noexcept { return _mm_set1_ps(f); }
using evaluation::abs64;
}  // namespace

Lanes_x4 read_column(const Data_series& s, std::int64_t v, const int* rows, std::int64_t delay) noexcept {
    if (v < 0 || v >= s.column_count()) return nan_x4();
    const auto& column = s.columns[static_cast<std::size_t>(v)];
    const std::int64_t count = std::min<std::int64_t>(s.row_count(), static_cast<std::int64_t>(column.size()));
    return gather_x4(column.data(), count, rows, delay);
}

Lanes_x4 column_window(const Op& o, const Data_set& data, int series, const int* rows,
                     const Context& context) {
    if (o.id == op::SMM_COLUMN) {
        // The median is taken per lane in double precision, each lane with its own row test.
        alignas(16) float lane[4];
        for (int j = 0; j < 4; ++j)
            lane[j] = static_cast<float>(column_smm(data, series, rows[3 - j], context, o.index, o.integer));
        return _mm_load_ps(lane);
    }
    const long long k = window_column(data, context, o.index);
    if (k < 0) return nan_x4();
    std::int64_t m = abs64(o.integer) % static_cast<std::int64_t>(context.history_rows);
    if (m < 0) m = -m;
    // One row too early for its window spoils the whole block.
    for (int j = 0; j < 4; ++j)
        if (static_cast<std::int64_t>(rows[j]) - m < 0) return nan_x4();
    const Data_series& s = data.series[static_cast<std::size_t>(series)];
    // Every row has passed r >= m, so a window longer than the series has a NaN read in each
    // lane already at its newest row: the answer is known without m reads per lane.
    if (o.id != op::DELAY_COLUMN && m > s.row_count()) return nan_x4();
    auto back = [&](std::int64_t lag) { return read_column(s, k, rows, lag); };
    switch (o.id) {
    case op::DELAY_COLUMN:
        return back(m);
    case op::SMA_COLUMN: {
        if (m == 0) return nan_x4();
        Lanes_x4 sum = _mm_setzero_ps();
        for (std::int64_t i = 0; i < m; ++i) sum = _mm_add_ps(sum, back(i));
        return _mm_div_ps(sum, splat(static_cast<float>(m)));
    }
    case op::WMA_COLUMN: {
        if (m == 0) return nan_x4();
        Lanes_x4 sum = _mm_setzero_ps(), total = _mm_setzero_ps();
        for (std::int64_t i = 1; i <= m; ++i) {
            const Lanes_x4 w = splat(static_cast<float>(i));
            sum = _mm_add_ps(sum, _mm_mul_ps(back(m - i), w));
            total = _mm_add_ps(total, w);
        }
        return _mm_div_ps(sum, total);
    }
    case op::MMA_COLUMN: {
        if (m == 0) return nan_x4();
        const double x = std::exp(std::log(0.001) / std::fabs(static_cast<double>(o.integer)));
        const Lanes_x4 newest = splat(static_cast<float>(x));
        const Lanes_x4 running = splat(static_cast<float>(1.0 - x));
        Lanes_x4 e = back(m - 1);
        for (std::int64_t i = 2; i <= m; ++i)
            e = _mm_add_ps(_mm_mul_ps(e, running), _mm_mul_ps(back(m - i), newest));
        return e;
    }
    default:
        return nan_x4();
    }
}

}  // namespace x4
}  // namespace math
