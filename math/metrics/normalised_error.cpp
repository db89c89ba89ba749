/*
 * Feeds each block both to a mean-squared-error accumulator and, one sample per lane, to a running
 * weighted variance of the chosen side, then divides the frame's mean by that variance under the
 * 1e-6 floor.
 */
#include "math/metrics/normalised_error.hpp"

#include <limits>

namespace math {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}

// No samples at all leave the variance at 0, which the floor in normalised_squared_error raises to
// 1e-6.
double Running_weighted_variance::variance() const noexcept { return (skipped_ && count_ == 0) ? nan : variance_; }

double Running_weighted_variance::mean() const noexcept { return (skipped_ && count_ == 0) ? nan : mean_; }

// For example, mse 0.5 over variance 2 gives 0.25, while over variance 1e-9 the floor makes it
// 500000.
double normalised_squared_error(double mse, double variance) noexcept {
    // A NaN variance is no floor: it makes the result NaN.
    const double floor = 1e-6 > variance ? 1e-6 : variance;
    return guard_nan(mse / floor);
}

void Normalised_squared_error_x4::add(const Entry_block_x4& block) noexcept {
    squared_.add(block);
    const Lanes_x4* data = side_ == Data_side::child_1 ? block.model_side : block.data_side;
    // A local copy stays in registers: the statistic is a chain of dependent divisions, and a
    // round trip through memory per sample would lengthen it.
    Running_weighted_variance statistic = data_;
    for (std::size_t e = 0; e < block.count; ++e) {
        alignas(16) double x[4];
        alignas(16) double w[4];
        // movehl brings lanes 2 and 3 down to the low half, so x and w hold lanes 0 to 3 in order.
        _mm_store_pd(x, _mm_cvtps_pd(data[e]));
        _mm_store_pd(x + 2, _mm_cvtps_pd(_mm_movehl_ps(data[e], data[e])));
        _mm_store_pd(w, _mm_cvtps_pd(block.weights[e]));
        _mm_store_pd(w + 2, _mm_cvtps_pd(_mm_movehl_ps(block.weights[e], block.weights[e])));
        for (int j = 0; j < 4; ++j) statistic.add(x[j], w[j]);
    }
    data_ = statistic;
}

double Normalised_squared_error_x4::result() const noexcept {
    return normalised_squared_error(squared_.mean(), data_.variance());
}

void Normalised_squared_error_x2::add(const Pair_block_x2& block) noexcept {
    squared_.add(block);
    const double* data = side_ == Data_side::child_1 ? block.model_side : block.data_side;
    const std::size_t lanes = 2 * block.pairs;
    Running_weighted_variance statistic = data_;
    // A weight-0 lane after the first weighted sample only adds to the count: the weight sum, mean
    // and variance stay unchanged.
    for (std::size_t i = 0; i < lanes; ++i) statistic.add(data[i], block.weights[i]);
    data_ = statistic;
}

double Normalised_squared_error_x2::result() const noexcept {
    return normalised_squared_error(squared_.mean(), data_.variance());
}

}  // namespace math
