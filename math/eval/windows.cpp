#include "math/eval/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/evaluation_support.hpp"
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

namespace {
// s = 0.0, then m times s = s + v. Inside one binade the increment is constant from the second
// step on (only a tie's rounding to even can change it once), so such runs are taken in one
// jump; a sum of m values then costs a few steps per binade crossed.
double repeated_sum(double v, std::int64_t m) noexcept {
    if (m <= 0) return 0.0;
    if (!std::isfinite(v) || v == 0.0) return 0.0 + v;
    if (v < 0.0) return -repeated_sum(-v, m);  // round to nearest is symmetric
    double s = 0.0, previous = -1.0;
    std::int64_t k = 0;
    while (k < m) {
        const double next = s + v;
        ++k;
        if (next == s || std::isinf(next)) return next;
        int e_s = 0, e_next = 0;
        std::frexp(s, &e_s);
        std::frexp(next, &e_next);
        const bool same_binade = s > 0.0 && e_s == e_next;
        const double increment = same_binade ? next - s : -1.0;  // exact: next <= 2s
        s = next;
        if (!same_binade || increment != previous) {
            previous = increment;
            continue;
        }
        // Jump while s + v stays below the top of the binade, in units of its last place; the
        // margin of two units absorbs the rounding of this estimate.
        const double unit = std::ldexp(1.0, e_next - 53);
        const double room = std::ldexp(1.0, 53) - s / unit - v / unit - 2.0;
        if (room <= 0.0) continue;
        std::int64_t j = static_cast<std::int64_t>(std::floor(room / (increment / unit)));
        j = std::min(j, m - k);
        if (j <= 0) continue;
        s += static_cast<double>(j) * increment;
        k += j;
    }
    return s;
}

// True when every product v * w (w <= total) and every partial sum of them up to v * total is
// a double: v's odd significand times total stays below 2^53 and nothing overflows.
bool exact_multiples(double v, std::int64_t total) noexcept {
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);
    auto odd = static_cast<std::uint64_t>(std::ldexp(f, 53));
    while ((odd & 1u) == 0) odd >>= 1;
    return total > 0 && odd <= ((std::uint64_t(1) << 53) - 1) / static_cast<std::uint64_t>(total);
}
}  // namespace

double window_of_equal_values(int id, double v, long long m) noexcept {
    if (m <= 0) return nan_v;
    switch (id) {
    case op::SMA: return repeated_sum(v, m) / static_cast<double>(m);
    case op::WMA: {
        if (std::isnan(v) || std::isinf(v)) return v;
        if (v == 0.0) return 0.0;  // the sums start at +0.0, so a window of -0 gives +0
        const std::int64_t total = m * (m + 1) / 2;
        if (!exact_multiples(v, total)) return nan_v;
        // S is v * total exactly (or its overflow) and W is total, so S / W is v.
        const double s = v * static_cast<double>(total);
        return std::isinf(s) ? s : v;
    }
    case op::MMA: {
        const double alpha = 1.0 - std::exp(std::log(0.001) / static_cast<double>(m));
        const double beta = 1.0 - alpha;
        // Each step is a function of the running value alone: once a step leaves it unchanged,
        // so do all later ones. It settles within a step or two in practice.
        double e = v;
        for (std::int64_t i = 1; i < m && i <= 64; ++i) {
            const double next = e * beta + v * alpha;
            if (next == e || (std::isnan(next) && std::isnan(e))) return e;
            e = next;
            if (i == m - 1) return e;
        }
        return m == 1 ? v : nan_v;
    }
    case op::SMM: return v;
    default: return nan_v;
    }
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
