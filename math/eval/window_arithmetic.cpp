// The window arithmetic that is not a loop over lags: the smoothing constant, and the short
// forms of a window whose values are all equal.

#include "math/eval/window_arithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/model/operators.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double smoothing_decay(double length) noexcept { return std::exp(std::log(0.001) / length); }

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
        const Smoothing<double> s = subtree_smoothing<double>(m);
        // Each step is a function of the running value alone: once a step leaves it unchanged,
        // so do all later ones. It settles within a step or two in practice.
        double e = v;
        for (std::int64_t i = 1; i < m && i <= 64; ++i) {
            const double next = e * s.keep + v * s.take;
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

}  // namespace math
