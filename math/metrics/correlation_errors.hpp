#pragma once
// The correlation metrics, which judge how well the model moves with the data rather than its
// distance: one minus the weighted correlation of the target's two sides plus a small spread
// term, and a blend of the squared correlation with the mean absolute error.

#include <cmath>
#include <cstdint>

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
        sum_a_ += a * w;
        sum_b_ += b * w;
        if (count_ > 1) {
            const double before = weight_sum_ - w;
            const double da = a - sum_a_ / weight_sum_;
            const double db = b - sum_b_ / weight_sum_;
            var_a_ = (var_a_ * before) / weight_sum_ + ((da * da) * w) / before;
            // (mean b - b) x (mean a - a): the signs cancel, so db x da is the same number.
            covariance_ = (covariance_ * before) / weight_sum_ + ((db * da) * w) / before;
            var_b_ = (var_b_ * before) / weight_sum_ + ((db * db) * w) / before;
        }
    }
    // The correlation and what the metrics read beside it.
    Correlation_statistic statistic() const noexcept;

private:
    double weight_sum_ = 0.0;
    double sum_a_ = 0.0;
    double sum_b_ = 0.0;
    double var_a_ = 0.0;
    double var_b_ = 0.0;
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
