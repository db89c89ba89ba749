// The operator switch of the two-row path: the data-reading leaves here, every other operator
// from the kernel table.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/column_windows.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/operator_kernels.hpp"

namespace math {

namespace {

// Reads a variable of the data series at the frame's two rows.
inline __m128d read_variable(const Row_ref_x2& source, int v) noexcept { return read_variable_x2(source, v); }

// Argument slots of a small call: indices outside 0 .. small_call_slots - 1 give NaN in both lanes
// rather than reading past the fixed slot array.
inline __m128d read_variable(const Call_slots_x2& source, int v) noexcept {
    return (v >= 0 && v < small_call_slots) ? source.slot[v] : nan_x2();
}

// Same bound rule, but against the slot count the caller passes, so v == count already gives NaN.
inline __m128d read_variable(const Counted_slots_x2& source, int v) noexcept {
    return (v >= 0 && v < source.count) ? source.slots[v] : nan_x2();
}

// The overload of read_variable is picked by Source, so one body serves the row, fixed-slot and
// counted-slot paths; only the variable leaf depends on Source, while column windows always read
// the data set at `rows`.
template <class Source>
__m128d apply(const Op& o, const Data_set& data, int series, const int* rows, const Source& source,
              const Context& context, const __m128d* a) {
    const int id = o.id;
    if (id == op::VARIABLE) return read_variable(source, o.variable);
    if (op::is_column_window(id)) return column_window<Lanes_x2>(o, data, series, rows, context);
    return kernels::of(id).pair(o, a);
}

}  // namespace

// A null series or a column index outside the series gives NaN in both lanes.
__m128d read_variable_x2(const Row_ref_x2& ref, int v) noexcept {
    const Data_series* s = ref.series;
    if (s == nullptr || v < 0 || v >= s->column_count()) return nan_x2();
    const auto& column = s->columns[static_cast<std::size_t>(v)];
    // The row bound is the smaller of the column's length and the series' row count, so with 10
    // rows and a column of 8 values, rows 8 and 9 read NaN.
    const std::size_t rows = std::min(column.size(), static_cast<std::size_t>(s->row_count()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto r0 = static_cast<std::size_t>(static_cast<std::uint32_t>(ref.row0));
    const auto r1 = static_cast<std::size_t>(static_cast<std::uint32_t>(ref.row1));
    // Negative rows become huge unsigned values and fail the same test.
    return lanes_x2(r1 < rows ? column[r1] : nan, r0 < rows ? column[r0] : nan);
}

// The frame's row reference is the source, so variables come from the series at the frame's rows.
__m128d apply_pair(const Op& o, const Pair_frame& f, const __m128d* a) {
    return apply(o, f.data, f.series, f.rows, f.ref, f.context, a);
}

// Writes into `result` and returns it, so a caller can evaluate straight into a slot of its own;
// the three overloads differ only in where variables are read.
__m128d& Expression::apply_op_x2(const Op& o, __m128d& result, const Data_set& data, int series,
                                 const int* rows, const Row_ref_x2& source, const Context& context,
                                 const __m128d* args) {
    return result = apply(o, data, series, rows, source, context, args);
}

__m128d& Expression::apply_op_x2(const Op& o, __m128d& result, const Data_set& data, int series,
                                 const int* rows, const Call_slots_x2& source,
                                 const Context& context, const __m128d* args) {
    return result = apply(o, data, series, rows, source, context, args);
}

__m128d& Expression::apply_op_x2(const Op& o, __m128d& result, const Data_set& data, int series,
                                 const int* rows, const Counted_slots_x2& source,
                                 const Context& context, const __m128d* args) {
    return result = apply(o, data, series, rows, source, context, args);
}

// Sorts each lane on its own across the n pairs, seen as interleaved doubles: lane 0 at even
// offsets, lane 1 at odd. Lane 0 values 3, 1, 2 in d[0], d[2], d[4] become 1, 2, 3. A comparison
// with NaN is false, so no swap ever moves a NaN.
void pair_lanes_sort(__m128d* v, std::size_t n) noexcept {
    double* d = reinterpret_cast<double*>(v);
    for (int lane = 0; lane < 2; ++lane) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                double& x = d[2 * i + static_cast<std::size_t>(lane)];
                double& y = d[2 * j + static_cast<std::size_t>(lane)];
                if (x > y) std::swap(x, y);
            }
        }
    }
}

}  // namespace math
