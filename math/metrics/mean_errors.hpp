#pragma once
// The weighted-mean error metrics: the mean of a per-row term of the difference d between the
// target's two sides, and the maximum error, which adds the largest weighted absolute
// difference to ln(1 + mean absolute error). One accumulator per path: feed it the blocks of
// the frame in order, then read the result.

#include "math/metrics/lane_sums.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// The term each row adds with its weight w; t is d with a NaN d taken as +inf.
enum class Mean_term {
    absolute,               // |t|
    squared,                // t x t, summed as (w x t) x t
    squared_then_weighted,  // t x t, summed as (t x t) x w
    log_squared,            // ln(1 + t x t)
    signed_value            // d itself, which may make the mean negative
};

template <Mean_term Term>
class Mean_error_x4 {
public:
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block) noexcept;
    // The weighted mean after the metric's guard (NaN, and a negative mean except for the
    // signed term, give +inf).
    double result() const noexcept;
    // The frame's weighted mean before any guard, for metrics that build on it.
    double mean() const noexcept { return weighted_mean(terms_, weights_); }

private:
    Kahan_x4 terms_;
    Kahan_x4 weights_;
};

template <Mean_term Term>
class Mean_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept;
    // The weighted mean after the metric's guard.
    double result() const noexcept;
    // The frame's weighted mean before any guard, for metrics that build on it.
    double mean() const noexcept { return weighted_mean(terms_, weights_); }

private:
    Kahan_x2 terms_;
    Kahan_x2 weights_;
};

// Maximum error: +inf when any evaluated value is NaN; otherwise ln(1 + mean |t|) plus the
// largest |d| x w, then the non-negative guard.
class Maximum_error_x4 {
public:
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block) noexcept;
    // The guarded maximum error.
    double result() const noexcept;

private:
    Kahan_x4 terms_;
    Kahan_x4 weights_;
    __m128 largest_ = _mm_setzero_ps();  // a NaN here is replaced by the next row's product
    __m128 nan_seen_ = _mm_setzero_ps();
};

class Maximum_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept;
    // The guarded maximum error.
    double result() const noexcept;

private:
    Kahan_x2 terms_;
    Kahan_x2 weights_;
    __m128d largest_ = _mm_setzero_pd();  // a NaN here stays to the end
    __m128d nan_seen_ = _mm_setzero_pd();
};

using Mean_absolute_error_x4 = Mean_error_x4<Mean_term::absolute>;
using Mean_squared_error_x4 = Mean_error_x4<Mean_term::squared>;
using Log_squared_error_x4 = Mean_error_x4<Mean_term::log_squared>;
using Mean_signed_error_x4 = Mean_error_x4<Mean_term::signed_value>;
using Mean_absolute_error_x2 = Mean_error_x2<Mean_term::absolute>;
using Mean_squared_error_x2 = Mean_error_x2<Mean_term::squared>;
using Log_squared_error_x2 = Mean_error_x2<Mean_term::log_squared>;
using Mean_signed_error_x2 = Mean_error_x2<Mean_term::signed_value>;

}  // namespace math
