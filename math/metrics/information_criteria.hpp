#pragma once
// Corrected Akaike information criteria: a fit term from the frame's weighted mean error m
// plus a penalty that grows with the number of fitted parameters, so that the error itself
// already trades accuracy against size.

#include "math/metrics/mean_errors.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// What the criterion reads beside the mean error.
struct Criterion_terms {
    double scale = 1.0;       // c: the scale of the data
    double parameters = 1.0;  // p: the fitted parameters
    double rows = 0.0;        // n: the rows of the scored data set
    double fit_factor = 1.0;  // 1 for the squared error, 2 for the absolute error
};

// fit_factor x n x ln(m / c + 1e-10) + 2p + 2p(p + 1) / max(1, n - p - 1); NaN gives +inf.
double corrected_akaike(double m, const Criterion_terms& terms) noexcept;

template <Mean_term Term>
class Criterion_error_x4 {
public:
    explicit Criterion_error_x4(const Criterion_terms& terms = Criterion_terms()) noexcept : terms_(terms) {}
    // Takes the next entries of the predictor.
    void add(const Entry_block_x4& block) noexcept { mean_.add(block); }
    // The criterion on the frame's weighted mean.
    double result() const noexcept { return corrected_akaike(mean_.mean(), terms_); }

private:
    Mean_error_x4<Term> mean_;
    Criterion_terms terms_;
};

template <Mean_term Term>
class Criterion_error_x2 {
public:
    explicit Criterion_error_x2(const Criterion_terms& terms = Criterion_terms()) noexcept : terms_(terms) {}
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept { mean_.add(block); }
    // The criterion on the frame's weighted mean.
    double result() const noexcept { return corrected_akaike(mean_.mean(), terms_); }

private:
    Mean_error_x2<Term> mean_;
    Criterion_terms terms_;
};

// The criterion's squared term is weighted after squaring, unlike the mean squared error's.
using Aicc_squared_error_x4 = Criterion_error_x4<Mean_term::squared_then_weighted>;
using Aicc_absolute_error_x4 = Criterion_error_x4<Mean_term::absolute>;
using Aicc_squared_error_x2 = Criterion_error_x2<Mean_term::squared_then_weighted>;
using Aicc_absolute_error_x2 = Criterion_error_x2<Mean_term::absolute>;

}  // namespace math
