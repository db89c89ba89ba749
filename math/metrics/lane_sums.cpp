/*
 * Reduces the per-lane term and weight sums of a frame to one weighted mean, in the fixed lane
 * order the header gives.
 */
#include "math/metrics/lane_sums.hpp"

namespace math {

double weighted_mean(const Kahan_x4& s, const Kahan_x4& w) noexcept {
    alignas(16) float sum[4];
    alignas(16) float weight[4];
    _mm_store_ps(sum, s.sum);
    _mm_store_ps(weight, w.sum);
    double total = 0.0;
    for (int j = 3; j >= 0; --j) {
        if (weight[j] == 0.0f) continue;
        // This is computed in float, so (S / W) x W may round away from S.
        const float value = (sum[j] / weight[j]) * weight[j];
        total += static_cast<double>(value);
    }
    const float weights = (weight[0] + weight[2]) + (weight[1] + weight[3]);
    double divisor = static_cast<double>(weights);
    // When every lane's weight is 0 the total is 0 too, and the mean is 0.
    if (divisor == 0.0) divisor = 1.0;
    return total / divisor;
}

double weighted_mean(const Kahan_x2& s, const Kahan_x2& w) noexcept {
    alignas(16) double sum[2];
    alignas(16) double weight[2];
    _mm_store_pd(sum, s.sum);
    _mm_store_pd(weight, w.sum);
    // Lane 1 comes before lane 0, the same descending order as the four-lane mean.
    double total = weight[1] != 0.0 ? (sum[1] / weight[1]) * weight[1] : 0.0;
    if (weight[0] != 0.0) total += (sum[0] / weight[0]) * weight[0];
    double divisor = weight[0] + weight[1];
    if (divisor == 0.0) divisor = 1.0;
    return total / divisor;
}

}  // namespace math
