/*
 * Turns the running weighted statistic of the target's two sides into the correlation metrics.
 * statistic() reads the sums and variances out of their double lanes, and the two error functions
 * map the result to a score. The block feeders pass every sample, in lane order, to one
 * Weighted_correlation, and its result depends on that order.
 */
#include "math/metrics/correlation_errors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace math {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}

Correlation_statistic Weighted_correlation::statistic() const noexcept {
    Correlation_statistic s;
    // Lane 0 holds side a and lane 1 side b, and the aligned stores give each side as a plain
    // double.
    alignas(16) double sums[2];
    alignas(16) double variances[2];
    _mm_store_pd(sums, sums_);
    _mm_store_pd(variances, variances_);
    s.mean_a = sums[0] / weight_sum_;
    s.mean_b = sums[1] / weight_sum_;
    s.sa = std::sqrt(variances[0]);
    s.sb = std::sqrt(variances[1]);
    // The 1e-6 floor keeps a side without spread from dividing by zero: sa = 0, sb = 2 and
    // covariance 0 give r = 0 / (1e-6 x 2) = 0.
    s.r = covariance_ / (std::max(1e-6, s.sa) * std::max(1e-6, s.sb));
    // A non-finite sample, only leading zero weights, or an overflow leaves r NaN, which both
    // metrics turn into +inf.
    const bool usable = !non_finite_ && !(skipped_ && count_ == 0) && std::isfinite(s.sa) && std::isfinite(s.sb) &&
                        std::isfinite(covariance_) && std::isfinite(s.r);
    if (!usable) s.r = nan;
    return s;
}

double correlation_error(const Correlation_statistic& s) noexcept {
    if (std::isnan(s.r)) return std::numeric_limits<double>::infinity();
    // For r = 1.2: (1 - 0.2) - 0.1 = 0.7, so h = 0.3.
    const double r = s.r <= 1.0 ? s.r : (1.0 - (s.r - 1.0)) - 0.1;
    const double h = 1.0 - std::max(-1.0, r);
    const double spread = std::fabs(s.sa - s.sb);
    const double shift = std::fabs(s.mean_a - s.mean_b);
    return guard_non_negative(h + 0.001 * std::log((spread * spread + 1.0) + shift * shift));
}

double squared_correlation_error(const Correlation_statistic& s, double mae) noexcept {
    if (std::isnan(s.r)) return std::numeric_limits<double>::infinity();
    // For r = 1.5, c = 0.5 and q = 0.25. A negative c adds |c| below, so c = -0.5 gives 2 + 0.5 =
    // 2.5.
    const double c = std::max(-1.0, s.r <= 1.0 ? s.r : 2.0 - s.r);
    const double q = c < 0.0 ? 0.0 : c * c;
    const double scale = std::max(1.0, std::min(s.sa, s.sb));
    const double u = std::log(mae / scale + 1.0);
    double value = (1.0 - q) * 2.0 + q * std::min(2.0, u);
    if (c < 0.0) value = value - c;
    return guard_nan(value);
}

namespace {

// The four lanes widened to double, lane 0 first.
inline void widen(Lanes_x4 v, double* out) noexcept {
    _mm_store_pd(out, _mm_cvtps_pd(v));
    // movehl brings lanes 2 and 3 down into the low half so they can be widened.
    _mm_store_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
}

}  // namespace

// Both work on a local copy, which stays in registers: the statistic is a chain of dependent
// divisions, and a round trip through memory per sample would lengthen it.
void add_correlation_samples(Weighted_correlation& correlation, const Entry_block_x4& block) noexcept {
    Weighted_correlation local = correlation;
    for (std::size_t e = 0; e < block.count; ++e) {
        alignas(16) double a[4];
        alignas(16) double b[4];
        alignas(16) double w[4];
        widen(block.data_side[e], a);
        widen(block.model_side[e], b);
        widen(block.weights[e], w);
        for (int j = 0; j < 4; ++j) local.add(a[j], b[j], w[j]);
    }
    correlation = local;
}

void add_correlation_samples(Weighted_correlation& correlation, const Pair_block_x2& block) noexcept {
    Weighted_correlation local = correlation;
    const std::size_t lanes = 2 * block.pairs;
    for (std::size_t i = 0; i < lanes; ++i) local.add(block.data_side[i], block.model_side[i], block.weights[i]);
    correlation = local;
}

}  // namespace math
