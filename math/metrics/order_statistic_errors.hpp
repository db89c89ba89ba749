#pragma once
// The order-statistic metrics, robust against a few rows with huge errors: the weighted median
// of the absolute errors (estimated in constant memory) and the weighted mean of the middle
// half of the sorted absolute errors. A row's error is |t|, t = child 0 - child 1 with a NaN
// difference taken as +inf, so an unusable row counts as infinitely bad, never as skipped.

#include <cstddef>
#include <vector>

#include "math/metrics/lane_sums.hpp"
#include "math/metrics/metric_blocks.hpp"
#include "math/metrics/weighted_median.hpp"

namespace math {

// Adds lane 0's error with its weight and then lane 1's, in double precision.
void add_absolute_errors_x2(Weighted_median& estimator, __m128d a, __m128d b, __m128d w);

class Median_error_x4 {
public:
    // Takes the next entries of the predictor: lanes 0 to 3 of each, the error and weight in
    // single precision.
    void add(const Entry_block_x4& block);
    // The estimate; NaN becomes +inf.
    double result() const { return guard_nan(estimator_.value()); }

private:
    Weighted_median_x4 estimator_;
};

class Median_error_x2 {
public:
    // Takes the next row pairs of the data, row k before row k + 1.
    void add(const Pair_block_x2& block);
    // The estimate; NaN becomes +inf.
    double result() const { return guard_nan(estimator_.value()); }

private:
    Weighted_median estimator_;
};

// One row of the interquartile mean: its absolute error and weight.
struct Error_weight {
    double error = 0.0;   // |t|
    double weight = 0.0;  // the row's weight
};

// The sort order of the pairs: by error alone.
inline bool error_weight_less(const Error_weight& x, const Error_weight& y) noexcept { return x.error < y.error; }

// Appends the four lanes' errors and weights of an entry, lane 0 first, each computed in
// single precision and widened.
void collect_absolute_errors_x4(std::vector<Error_weight>& pairs, Lanes_x4 a, Lanes_x4 b, Lanes_x4 w);

// After an unstable sort by error, the Kahan sums S of e x w and W of w over positions
// n / 4 .. 3n / 4 - 1 give S / W; no rows, or all weights 0 there, give +inf. Sorts pairs.
double interquartile_mean_error(std::vector<Error_weight>& pairs);

class Interquartile_mean_error_x4 {
public:
    // Room for `rows` pairs is taken with the first block: a call holds no more than that.
    explicit Interquartile_mean_error_x4(std::size_t rows = 0) : expected_(rows) {}
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block);
    // The guarded interquartile mean error; sorts the pairs.
    double result() { return interquartile_mean_error(pairs_); }

private:
    std::vector<Error_weight> pairs_;
    std::size_t expected_;
};

class Interquartile_mean_error_x2 {
public:
    // Room for `lanes` pairs is taken with the first block: a call holds no more than that.
    explicit Interquartile_mean_error_x2(std::size_t lanes = 0) : expected_(lanes) {}
    // Takes the next row pairs of the data, row k before row k + 1; the repeated lane of a
    // last single row is a pair like any other, at weight 0.
    void add(const Pair_block_x2& block);
    // The guarded interquartile mean error; sorts the pairs.
    double result() { return interquartile_mean_error(pairs_); }

private:
    std::vector<Error_weight> pairs_;
    std::size_t expected_;
};

}  // namespace math
