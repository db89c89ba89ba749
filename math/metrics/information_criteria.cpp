/*
 * Scores a mean error by the corrected Akaike criterion; 1e-10 keeps ln finite at m = 0, and
 * max(1, n - p - 1) keeps the divisor positive.
 */
#include "math/metrics/information_criteria.hpp"

#include <algorithm>
#include <cmath>

namespace math {

double corrected_akaike(double m, const Criterion_terms& t) noexcept {
    const double fit = std::log(m / t.scale + 1e-10);
    const double p = t.parameters;
    const double penalty = 2.0 * p + (2.0 * p * (p + 1.0)) / std::max(1.0, t.rows - p - 1.0);
    return guard_nan(t.fit_factor * t.rows * fit + penalty);
}

}  // namespace math
