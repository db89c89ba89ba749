#pragma once
// Regularised least squares: ridge solutions of the normal equations, with the ridge strength
// chosen by a one-dimensional search on an Akaike information criterion.

#include <vector>

#include <Eigen/Dense>

#include "math/model/stop_request.hpp"

namespace math {

// Which criterion the ridge-strength search minimises.
enum class Information_criterion {
    aic,            // n ln(RSS / n) + 2k
    corrected_aic,  // the above plus the small-sample term 2k(k + 1) / max(1, n - k - 1)
};

// What one pass of the search evaluated.
struct Least_squares_pass {
    double p = 0.0;          // search parameter; the ridge strength is 10^(40p - 20)
    double lambda = 0.0;     // ridge strength used
    double criterion = 0.0;  // criterion value of the pass's coefficients
};

// Optional record of a solve, for tests and measurements.
struct Least_squares_trace {
    std::vector<Least_squares_pass> passes;  // one record per pass, in order
};

// Most passes one solve runs.
constexpr int least_squares_max_passes = 100;

// Coefficients x (one per column of a) of the ridge fit a x ~ b whose ridge strength gave the
// best criterion met. Decomposes a^T a once; each pass then costs O(m^2 + n m). Throws
// std::invalid_argument when b's length differs from a's row count and std::bad_alloc when a
// working buffer would exceed 2^29 doubles. An empty column set gives an empty result. Given a
// stop request, looks at it before every pass and throws Work_abandoned once it is set.
Eigen::VectorXd least_squares_solve(const Eigen::Ref<const Eigen::MatrixXd>& a,
                                    const Eigen::Ref<const Eigen::VectorXd>& b,
                                    Information_criterion criterion,
                                    Least_squares_trace* trace = nullptr,
                                    const Stop_request* stop = nullptr);

}  // namespace math
