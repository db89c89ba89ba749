// Column reads and column windows of the four-row path, in single-precision lanes.

#include "math/eval/columns_x4.hpp"

#include <emmintrin.h>

#include <algorithm>

#include "math/data/data_set.hpp"
#include "math/eval/column_windows.hpp"
#include "math/eval/lanes_x4.hpp"

namespace math {
namespace x4 {

// A negative column index, or one at or past the series' column count, gives NaN in all four lanes
// before the columns are indexed.
Lanes_x4 read_column(const Data_series& s, std::int64_t v, const int* rows, std::int64_t delay) noexcept {
    if (v < 0 || v >= s.column_count()) return nan_x4();
    const auto& column = s.columns[static_cast<std::size_t>(v)];
    // Rows are bounded by the smaller of the series' row count and this column's stored length.
    // For example, with 10 rows but 8 stored values, a row whose index minus delay is 8 or 9 reads
    // NaN.
    const std::int64_t count = std::min<std::int64_t>(s.row_count(), static_cast<std::int64_t>(column.size()));
    return gather_x4(column.data(), count, rows, delay);
}

Lanes_x4 column_window(const Op& o, const Data_set& data, int series, const int* rows,
                       const Context& context) {
    // Instantiates the shared template on the four-lane type, so this path and its callers get the
    // same lanes.
    return math::column_window<Lanes_x4>(o, data, series, rows, context);
}

}  // namespace x4
}  // namespace math
