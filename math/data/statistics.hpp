#pragma once
// Summary statistics of an array of doubles over its finite values.

#include <cmath>
#include <cstddef>
#include <vector>

namespace math {

struct Statistics {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double median = 0.0;
    double std_dev = 1.0;
    double iq_mean = 0.0;
    double iqr = 1.0;
};

// The same record in its role as the statistics of one variable's values across a data set,
// the record the metrics read for the scale of a variable.
using Value_statistics = Statistics;

// Statistics of the finite values of the array (its own copy is sorted).
Statistics value_statistics(std::vector<double> values);
template <class Range>
Statistics value_statistics_of(const Range& r) {
    return value_statistics(std::vector<double>(r.begin(), r.end()));
}

// Statistics of n finite values in ascending order, the i-th read as at(i); value_statistics
// ends here.
template <class At>
Statistics ascending_value_statistics(At at, std::size_t n) noexcept {
    Statistics s;
    if (n == 0) return s;
    // Running mean and population variance in ascending order; the order fixes the rounding.
    double sum = 0.0, var = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = at(i);
        const double k = static_cast<double>(i + 1);
        sum += x;
        const double m = sum / k;
        if (i > 0) var = var * (k - 1) / k + (x - m) * (x - m) / (k - 1);
    }
    s.min = at(0);
    s.max = at(n - 1);
    s.mean = sum / static_cast<double>(n);
    s.median = at(n / 2);
    s.std_dev = std::sqrt(var);
    double iq_sum = 0.0;
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) iq_sum += at(i);
    s.iq_mean = iq_sum / static_cast<double>(3 * n / 4 - n / 4);
    s.iqr = at(3 * n / 4) - at(n / 4);
    return s;
}

// The same over an array.
inline Statistics sorted_value_statistics(const double* sorted, std::size_t n) noexcept {
    return ascending_value_statistics([sorted](std::size_t i) { return sorted[i]; }, n);
}

// Sorts finite values ascending. Equal values other than -0.0 and +0.0 have the same bits, so
// every sort gives the same result unless both zeros occur: such arrays are sorted as the
// standard library sorts them, so that which zero lands where never changes.
void sort_finite_values(std::vector<double>& values);

}  // namespace math
