/*
 * Turns each lane into an absolute error and a weight. The median path feeds these one sample at a
 * time to a streaming estimator. The interquartile path collects them in a vector, which is sorted
 * and trimmed only when the result is read.
 */
#include "math/metrics/order_statistic_errors.hpp"

#include <algorithm>

namespace math {

void add_absolute_errors_x2(Weighted_median& estimator, __m128d a, __m128d b, __m128d w) {
    alignas(16) double e[2];
    alignas(16) double weight[2];
    _mm_store_pd(e, absolute_errors(a, b));
    _mm_store_pd(weight, w);
    estimator.add(e[0], weight[0]);
    estimator.add(e[1], weight[1]);
}

void Median_error_x4::add(const Entry_block_x4& block) {
    for (std::size_t i = 0; i < block.count; ++i) {
        const Lanes_x4 e = absolute_errors(block.data_side[i], block.model_side[i]);
        const Lanes_x4 w = block.weights[i];
        for (int j = 0; j < 4; ++j) estimator_.add(e[j], w[j]);
    }
}

void Median_error_x2::add(const Pair_block_x2& block) {
    for (std::size_t p = 0; p < block.pairs; ++p)
        add_absolute_errors_x2(estimator_, _mm_loadu_pd(block.data_side + 2 * p), _mm_loadu_pd(block.model_side + 2 * p),
                               _mm_loadu_pd(block.weights + 2 * p));
}

void collect_absolute_errors_x4(std::vector<Error_weight>& pairs, Lanes_x4 a, Lanes_x4 b, Lanes_x4 w) {
    const Lanes_x4 e = absolute_errors(a, b);
    for (int j = 0; j < 4; ++j) pairs.push_back({static_cast<double>(e[j]), static_cast<double>(w[j])});
}

double interquartile_mean_error(std::vector<Error_weight>& pairs) {
    // The sort is unstable, so among equal errors, which rows fall inside the trimmed range may
    // vary between calls.
    std::sort(pairs.begin(), pairs.end(), error_weight_less);
    const std::size_t n = pairs.size();
    Kahan s, w;
    // Positions run from n / 4 up to but not including 3n / 4: n = 10 keeps positions 2 to 6, n =
    // 3 keeps 0 and 1, and n = 1 keeps none, so S / W is 0 / 0 and the guard gives +inf.
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) {
        s.add(pairs[i].error * pairs[i].weight);
        w.add(pairs[i].weight);
    }
    return guard_nan(s.sum / w.sum);
}

void Interquartile_mean_error_x4::add(const Entry_block_x4& block) {
    // Reserves only while the vector is empty, which is before the first block.
    if (pairs_.empty()) pairs_.reserve(expected_);
    for (std::size_t i = 0; i < block.count; ++i)
        collect_absolute_errors_x4(pairs_, block.data_side[i], block.model_side[i], block.weights[i]);
}

void Interquartile_mean_error_x2::add(const Pair_block_x2& block) {
    if (pairs_.empty()) pairs_.reserve(expected_);
    for (std::size_t p = 0; p < block.pairs; ++p) {
        alignas(16) double e[2];
        _mm_store_pd(e, absolute_errors(_mm_loadu_pd(block.data_side + 2 * p), _mm_loadu_pd(block.model_side + 2 * p)));
        pairs_.push_back({e[0], block.weights[2 * p]});
        pairs_.push_back({e[1], block.weights[2 * p + 1]});
    }
}

}  // namespace math
