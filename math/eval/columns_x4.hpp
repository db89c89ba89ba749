#pragma once
// The data reads of the four-row path (columns at the block's rows and the column windows),
// shared by the per-entry evaluator and the node-major program so that both produce the same
// bits in every lane. The operators' arithmetic is in the kernel table (operator_kernels.hpp).

#include "math/eval/lanes_x4.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "math/model/op.hpp"

namespace math {

class Context;
class Data_set;
class Data_series;

namespace x4 {

// values[rows[3 - j] - delay] in lane j, converted to float; NaN where that index is negative
// or not below count.
inline Lanes_x4 gather_x4(const double* values, std::int64_t count, const int* rows, std::int64_t delay) noexcept {
    auto at = [&](int r) {
        const std::int64_t q = static_cast<std::int64_t>(r) - delay;
        return (q >= 0 && q < count) ? static_cast<float>(values[q]) : std::numeric_limits<float>::quiet_NaN();
    };
    // Stored order r0..r3 fills lanes 3..0.
    return _mm_set_ps(at(rows[0]), at(rows[1]), at(rows[2]), at(rows[3]));
}

// Column v of series s at rows[3 - j] - delay in lane j, converted to float; NaN in the lanes
// whose row the series does not have, and in all lanes for a column it does not have.
Lanes_x4 read_column(const Data_series& s, std::int64_t v, const int* rows, std::int64_t delay) noexcept;

// A column window form (45, 46, 72, 73, 74) at the four rows of a block, as the operator
// switch computes it: the window reduced by the history rows and no delay offset. Only the
// median form may throw (its per-lane window).
Lanes_x4 column_window(const Op& o, const Data_set& data, int series, const int* rows,
                     const Context& context);

}  // namespace x4
}  // namespace math
