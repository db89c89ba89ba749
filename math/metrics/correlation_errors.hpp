#pragma once
// The correlation metrics, which judge how well the model moves with the data rather than its
// distance: one minus the weighted correlation of the target's two sides plus a small spread
// term, and a blend of the squared correlation with the mean absolute error.

#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "math/metrics/mean_errors.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// What both metrics read of the two sides a (child 0) and b (child 1).
struct Correlation_statistic {
    double r = 0.0;       // covariance / (max(1e-6, sa) x max(1e-6, sb)); NaN when unusable
    double sa = 0.0;      // weighted standard deviation of a
    double sb = 0.0;      // weighted standard deviation of b
    double mean_a = 0.0;  // weighted mean of a
    double mean_b = 0.0;  // weighted mean of b
};

// Immediate weighted variances of a and b and their covariance, in population form, with the
// means kept as weighted sums and divided when needed. Any non-finite value makes the
// statistic unusable. Samples of weight 0 that come before any weight carry nothing and would
// divide 0 by 0 for good: they are skipped, and a statistic that saw nothing else is unusable.
class Weighted_correlation {
public:
    // Takes the next sample (a, b) with weight w.
    void add(double a, double b, double w) noexcept {
        if (!std::isfinite(a) || !std::isfinite(b)) non_finite_ = true;
        if (non_finite_) return;  // the result is decided
        if (count_ == 0 && w == 0.0) {
            skipped_ = true;
            return;
        }
        ++count_;
        weight_sum_ += w;
        const __m128d ab = _mm_set_pd(b, a);
        const __m128d weight = _mm_set1_pd(w);
        sums_ = _mm_add_pd(sums_, _mm_mul_pd(ab, weight));
        if (count_ < 2) return;
        // The three recurrences X = X x (sum - w) / sum + p x q x w / (sum - w), a lane each
        // where they share a divisor: the same operations on the same numbers as one by one.
        const __m128d sum = _mm_set1_pd(weight_sum_);
        const double before = weight_sum_ - w;
        const __m128d d = _mm_sub_pd(ab, _mm_div_pd(sums_, sum));  // a - mean a, b - mean b
        const double da = _mm_cvtsd_f64(d);
        const __m128d kept = _mm_div_pd(_mm_mul_pd(variances_, _mm_set1_pd(before)), sum);
        // (mean b - b) x (mean a - a) has the signs of db x da, and the same value.
        const __m128d mixed = _mm_div_pd(_mm_set_pd((da * da) * w, covariance_ * before), _mm_set_pd(before, weight_sum_));
        const __m128d db = _mm_unpackhi_pd(d, d);
        const __m128d moved = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(db, d), weight), _mm_set1_pd(before));
        variances_ = _mm_add_pd(kept, _mm_unpackhi_pd(mixed, moved));
        covariance_ = _mm_cvtsd_f64(mixed) + _mm_cvtsd_f64(moved);
    }
    // The correlation and what the metrics read beside it.
    Correlation_statistic statistic() const noexcept;

private:
    double weight_sum_ = 0.0;
    __m128d sums_ = _mm_setzero_pd();       // weighted sums of a and b
    __m128d variances_ = _mm_setzero_pd();  // weighted variances of a and b
    double covariance_ = 0.0;
    std::uint32_t count_ = 0;
    bool non_finite_ = false;
    bool skipped_ = false;
};

// Metric 3 from the statistic: h = 1 - max(-1, r') with r' = r, or 1.9 - r when r > 1 (a
// correlation above 1 is reflected and costs 0.1), plus 0.001 x ln((sa - sb)^2 + 1 +
// (mean a - mean b)^2); NaN and negative values give +inf.
double correlation_error(const Correlation_statistic& s) noexcept;
// Metric 9 from the statistic and the weighted mean absolute error: with c = max(-1, r, or
// 2 - r above 1) and q = c^2 (0 for c < 0), (1 - q) x 2 + q x min(2, ln(mae / max(1,
// min(sa, sb)) + 1)), plus |c| when c < 0; NaN gives +inf.
double squared_correlation_error(const Correlation_statistic& s, double mae) noexcept;

// Feed the samples of a block: on a predictor's entries lanes 0 to 3 of each entry, widened to
// double; on row pairs row k before row k + 1.
void add_correlation_samples(Weighted_correlation& correlation, const Entry_block_x4& block) noexcept;
void add_correlation_samples(Weighted_correlation& correlation, const Pair_block_x2& block) noexcept;

class Correlation_error_x4 {
public:
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block) noexcept { add_correlation_samples(correlation_, block); }
    // The guarded correlation error.
    double result() const noexcept { return correlation_error(correlation_.statistic()); }

private:
    Weighted_correlation correlation_;
};

class Correlation_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept { add_correlation_samples(correlation_, block); }
    // The guarded correlation error.
    double result() const noexcept { return correlation_error(correlation_.statistic()); }

private:
    Weighted_correlation correlation_;
};

class Squared_correlation_error_x4 {
public:
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block) noexcept {
        add_correlation_samples(correlation_, block);
        absolute_.add(block);
    }
    // The guarded squared correlation error.
    double result() const noexcept { return squared_correlation_error(correlation_.statistic(), absolute_.mean()); }

private:
    Weighted_correlation correlation_;
    Mean_absolute_error_x4 absolute_;
};

class Squared_correlation_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept {
        add_correlation_samples(correlation_, block);
        absolute_.add(block);
    }
    // The guarded squared correlation error.
    double result() const noexcept { return squared_correlation_error(correlation_.statistic(), absolute_.mean()); }

private:
    Weighted_correlation correlation_;
    Mean_absolute_error_x2 absolute_;
};

}  // namespace math
