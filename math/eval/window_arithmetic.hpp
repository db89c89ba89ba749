#pragma once
// The arithmetic of the moving windows, written once over any lane type (through its
// Lane_traits) and any reader at(lag) of the value `lag` rows before the newest one: the
// subtree forms of every path and the column forms of the operator switch run these loops.

#include <cstdint>
#include <vector>

#include "math/eval/lane_arithmetic.hpp"
#include "math/eval/lane_traits.hpp"
#include "math/model/operators.hpp"

namespace math {

// The weight one smoothing step leaves to the running value of a window of `length` values,
// 0.001^(1/length): over the window a value's weight falls to a thousandth. Its one definition.
double smoothing_decay(double length) noexcept;

// A subtree window (op::SMA, op::WMA, op::MMA or op::SMM) over m values that all equal v, as
// the window's own loop would compute it in double precision, rounding included, in a few steps
// whatever m is. NaN where no short form reproduces every rounding step (a weighted mean whose
// terms round).
double window_of_equal_values(int id, double v, long long m) noexcept;

// Which end of the window a loop starts from.
enum class Window_order : std::uint8_t { newest_first, oldest_first };

// The weights of one smoothing step, in a path's precision: e = e * keep + newer * take.
template <class Scalar>
struct Smoothing {
    Scalar keep;
    Scalar take;
};

// The subtree forms: the newer value weighted by 1 - decay(m), the running value by one minus
// that weight, both in the path's precision.
template <class Scalar>
Smoothing<Scalar> subtree_smoothing(std::int64_t m) noexcept {
    const Scalar take = static_cast<Scalar>(1.0 - smoothing_decay(static_cast<double>(m)));
    return {static_cast<Scalar>(1) - take, take};
}

// The column forms of the operator switch: the newer value weighted by x = decay(|n|) of the
// unreduced n, the running value by 1 - x, each rounded once to the path's precision.
template <class Scalar>
Smoothing<Scalar> column_smoothing(double x) noexcept {
    return {static_cast<Scalar>(1.0 - x), static_cast<Scalar>(x)};
}

// The window count or weight k in every lane, in the path's precision.
template <class Lane>
Lane window_count(std::int64_t k) noexcept {
    using T = Lane_traits<Lane>;
    return T::splat(static_cast<typename T::Scalar>(k));
}

// The loops add and multiply with the kernel table's operations (lane_arithmetic.hpp), whose
// operand order is fixed: a running sum keeps its NaN when the added term is NaN too.

// Mean of the m >= 1 values, summed from 0 starting with the newest.
template <class Lane, class At>
Lane window_sma(std::int64_t m, const At& at) {
    Lane sum = Lane_traits<Lane>::splat(0.0);
    for (std::int64_t i = 0; i < m; ++i) sum = kernels::add(sum, at(i));
    return kernels::div(sum, window_count<Lane>(m));
}

// Linearly weighted mean of the m >= 1 values: the newest weighs m, the oldest 1; the weighted
// sum and the sum of weights start from 0 at the given end.
template <class Lane, class At>
Lane window_wma(std::int64_t m, const At& at, Window_order order) {
    Lane sum = Lane_traits<Lane>::splat(0.0), total = Lane_traits<Lane>::splat(0.0);
    for (std::int64_t i = 0; i < m; ++i) {
        const std::int64_t lag = order == Window_order::newest_first ? i : m - 1 - i;
        const Lane w = window_count<Lane>(m - lag);
        sum = kernels::add(sum, kernels::mul(at(lag), w));
        total = kernels::add(total, w);
    }
    return kernels::div(sum, total);
}

// Exponential smoothing of the m >= 1 values from the oldest to the newest. Where both terms
// of a step are NaN, the step gives the NaN of the term named by `nan_from`.
template <class Lane, class At>
Lane window_mma(std::int64_t m, const At& at, const Smoothing<typename Lane_traits<Lane>::Scalar>& s,
                Smoothing_nan nan_from) {
    using T = Lane_traits<Lane>;
    const Lane keep = T::splat(s.keep);
    const Lane take = T::splat(s.take);
    Lane e = at(m - 1);
    for (std::int64_t i = 1; i < m; ++i) {
        const Lane running = kernels::mul(e, keep);
        const Lane newer = kernels::mul(at(m - 1 - i), take);
        e = nan_from == Smoothing_nan::newer ? kernels::add(newer, running) : kernels::add(running, newer);
    }
    return e;
}

// Element m / 2 of the m >= 1 values, gathered from the given end, after the path's sort.
template <class Lane, class At>
Lane window_smm(std::int64_t m, const At& at, Window_order order) {
    using T = Lane_traits<Lane>;
    std::vector<typename T::Stored> window;
    window.reserve(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) window.push_back(at(order == Window_order::newest_first ? i : m - 1 - i));
    return T::median(window.data(), m);
}

// A subtree window (op::SMA, op::WMA, op::MMA or op::SMM) of m >= 1 lags, from the newest.
template <class Lane, class At>
Lane subtree_window(int id, std::int64_t m, const At& at) {
    using T = Lane_traits<Lane>;
    switch (id) {
    case op::SMA: return window_sma<Lane>(m, at);
    case op::WMA: return window_wma<Lane>(m, at, Window_order::newest_first);
    case op::MMA: return window_mma<Lane>(m, at, subtree_smoothing<typename T::Scalar>(m), T::subtree_smoothing_nan);
    case op::SMM: return window_smm<Lane>(m, at, Window_order::newest_first);
    default: return T::nan();
    }
}

// The subtree form of a column window id (46, 72, 73, 74).
inline int subtree_form(int column_form) noexcept {
    switch (column_form) {
    case op::SMA_COLUMN: return op::SMA;
    case op::WMA_COLUMN: return op::WMA;
    case op::MMA_COLUMN: return op::MMA;
    default: return op::SMM;
    }
}

}  // namespace math
