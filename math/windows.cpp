#include "math/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/context.hpp"
#include "math/data_set.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

std::int64_t abs64(std::int32_t v) noexcept { return v < 0 ? -static_cast<std::int64_t>(v) : v; }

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
};

Window open_window(const Data_set& data, int series, int row, const Context& context, int index,
                   int n) noexcept {
    Window w;
    w.k = window_column(data, context, index);
    if (w.k < 0) return w;
    // H is not 0 here; a negative H still bounds the window below |H|.
    w.m = abs64(n) % static_cast<std::int64_t>(context.history_rows);
    if (w.m < 0) w.m = -w.m;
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
    double sum = 0.0;
    for (std::int64_t i = 0; i < w.m; ++i) sum += w.at(w.row - i);
    return sum / static_cast<double>(w.m);
}

double column_wma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    double total = 0.0, sum = 0.0;
    for (std::int64_t j = 0; j < w.m; ++j) total += static_cast<double>(j + 1);
    for (std::int64_t j = 0; j < w.m; ++j)
        sum += static_cast<double>(j + 1) * w.at(w.row - w.m + 1 + j);
    return sum / total;
}

double column_mma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n, double x) noexcept {
    const Window w = open_window(data, series, row, context, index, n);
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    double e = w.at(w.row - w.m + 1);
    for (std::int64_t j = 1; j < w.m; ++j) e = e * (1.0 - x) + w.at(w.row - w.m + 1 + j) * x;
    return e;
}

double column_smm(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) {
    const Window w = open_window(data, series, row, context, index, n);
    // A window reaching past the series would only sort NaN reads: give NaN without the work.
    if (!w.ok || w.m == 0 || !inside(w)) return nan_v;
    std::vector<double> buffer;
    buffer.reserve(static_cast<std::size_t>(w.m));
    for (std::int64_t j = 0; j < w.m; ++j) buffer.push_back(w.at(w.row - w.m + 1 + j));
    return window_median(buffer.data(), w.m);
}

double window_median(double* values, long long m) noexcept {
    // NaN has no place in a plain comparison sort (and would break its ordering); put them last.
    double* end = std::partition(values, values + m, [](double v) { return !std::isnan(v); });
    double* mid = values + m / 2;
    if (mid < end) std::nth_element(values, mid, end);
    return *mid;
}

}  // namespace math
