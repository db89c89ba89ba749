#include "math/eval/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/window_arithmetic.hpp"
#include "math/model/expression.hpp"
#include "math/model/operators.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

using evaluation::abs64;

// A window leaf at one row: the column, the reduced window m, and the series to read.
struct Window {
    const Data_series* s = nullptr;
    std::int64_t k = -1;
    std::int64_t m = 0;
    std::int64_t row = 0;
    bool ok = false;

    double at(std::int64_t r) const noexcept {
        // r is never negative here, and rows past the int range do not exist.
        if (r >= s->row_count()) return nan_v;
        return s->value(static_cast<int>(r), static_cast<int>(k));
    }
    // The column accessor of the window arithmetic: the value lag rows before the current row.
    auto lags() const noexcept {
        return [this](std::int64_t lag) { return at(row - lag); };
    }
};

Window open_window(const Data_set& data, int series, int row, const Context& context, int index,
                   int n) noexcept {
    Window w;
    w.k = window_column(data, context, index);
    if (w.k < 0) return w;
    w.m = column_window_length(n, context);
    w.row = row;
    if (w.row - w.m < 0) return w;
    w.s = &data.series[static_cast<std::size_t>(series)];
    w.ok = true;
    return w;
}

// True when a window of m rows ending at the current row lies inside the series, so that
// every read can hold a number; otherwise one read at least is NaN.
bool inside(const Window& w) noexcept {
    return w.row < w.s->row_count() && w.k < w.s->column_count();
}
}  // namespace

std::int64_t column_window_length(std::int32_t n, const Context& context) noexcept {
    // H is not 0 here; a negative H still bounds the window below |H|.
    const std::int64_t m = abs64(n) % static_cast<std::int64_t>(context.history_rows);
    return m < 0 ? -m : m;
}

long long window_column(const Data_set& data, const Context& context, int index) noexcept {
    const std::int64_t cc = context.column_count();
    if (cc <= 0) return -1;
    const std::int64_t k = abs64(index) % cc;
    if (k > data.column_count()) return -1;
    if (std::find(context.columns.begin(), context.columns.end(), k) == context.columns.end())
        return -1;
    if (context.history_rows == 0) return -1;
    return k;
}

double column_delay(const Data_set& data, int series, int row, const Context& context, int index,
                    int n) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok) return nan_v;
    return w.at(w.row - w.m);
}

double column_sma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    return window_sma<double>(w.m, w.lags());
}

double column_wma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    return window_wma<double>(w.m, w.lags(), Window_order::oldest_first);
}

double column_mma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n, double x) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    return window_mma<double>(w.m, w.lags(), column_smoothing<double>(x), Smoothing_nan::running);
}

double column_smm(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) {
    const Window w = open_window(data, series, row, context, index, n);
    // A window reaching past the series would only sort NaN reads: give NaN without the work.
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    return window_smm<double>(w.m, w.lags(), Window_order::oldest_first);
}

double window_median(double* values, long long m) noexcept {
    // NaN has no place in a plain comparison sort (and would break its ordering); put them last.
    double* end = std::partition(values, values + m, [](double v) { return !std::isnan(v); });
    double* mid = values + m / 2;
    if (mid < end) std::nth_element(values, mid, end);
    return *mid;
}

// True when the value of e is the same at every row and delay offset: no node of it reads the
// data at a row (a structure query reads only trees, N only row counts).
bool reads_no_data(const Expression& e) noexcept {
    switch (e.op.id) {
    case op::VARIABLE: case op::CALL:
    case op::DELAY_COLUMN: case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN:
    case op::SMM_COLUMN:
        return false;
    case op::DENSITY: if (e.children.empty()) return false; break;  // over every data column
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return true;
    default: break;
    }
    for (const Expression& c : e.children)
        if (!reads_no_data(c)) return false;
    return true;
}

}  // namespace math
