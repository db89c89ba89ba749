#pragma once
// The normalised squared error: the frame's weighted mean squared error divided by the weighted
// variance of the data side of the target, floored at 1e-6, so that 0 is an exact model and 1
// is as good as the data's weighted mean, whatever the data's scale.

#include <cstdint>

#include "math/metrics/mean_errors.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// An immediate weighted mean and population variance, updated with every sample (x, w):
// count + 1, weight sum + w, mean = ((sum - w) x mean + x x w) / sum, and from the second
// sample on variance = variance x (sum - w) / sum + (x - mean)^2 x w / (sum - w).
// Samples of weight 0 that come before any weight carry nothing and would make the mean 0/0
// for good: they are skipped, and a statistic that saw nothing else is unusable.
class Running_weighted_variance {
public:
    // Takes the next sample.
    void add(double x, double w) noexcept {
        if (count_ == 0 && w == 0.0) {
            skipped_ = true;
            return;
        }
        ++count_;
        weight_sum_ += w;
        const double before = weight_sum_ - w;
        mean_ = (mean_ * before + x * w) / weight_sum_;
        if (count_ > 1) {
            const double d = x - mean_;
            variance_ = (variance_ * before) / weight_sum_ + ((d * d) * w) / before;
        }
    }
    // The weighted variance so far; NaN when only zero weights came.
    double variance() const noexcept;
    // The weighted mean so far; NaN when only zero weights came.
    double mean() const noexcept;

private:
    std::uint32_t count_ = 0;
    double weight_sum_ = 0.0;
    double mean_ = 0.0;
    double variance_ = 0.0;
    bool skipped_ = false;
};

// Which side of the target holds the data.
enum class Data_side { child_0, child_1 };

// mse / max(1e-6, variance); NaN (an unusable model) becomes +inf.
double normalised_squared_error(double mse, double variance) noexcept;

class Normalised_squared_error_x4 {
public:
    explicit Normalised_squared_error_x4(Data_side side = Data_side::child_0) noexcept : side_(side) {}
    // Takes the next entries of the predictor; the data side's lanes enter the statistic in
    // lane order 0 to 3, widened to double with their weights.
    void add(const Entry_block_x4& block) noexcept;
    // The guarded normalised error.
    double result() const noexcept;

private:
    Mean_squared_error_x4 squared_;
    Running_weighted_variance data_;
    Data_side side_;
};

class Normalised_squared_error_x2 {
public:
    explicit Normalised_squared_error_x2(Data_side side = Data_side::child_0) noexcept : side_(side) {}
    // Takes the next row pairs of the data, row k before row k + 1.
    void add(const Pair_block_x2& block) noexcept;
    // The guarded normalised error.
    double result() const noexcept;

private:
    Mean_squared_error_x2 squared_;
    Running_weighted_variance data_;
    Data_side side_;
};

}  // namespace math
