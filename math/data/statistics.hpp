#pragma once
// Summary statistics of an array of doubles over its finite values.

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

// Statistics of the finite values of the array (its own copy is sorted).
Statistics value_statistics(std::vector<double> values);
template <class Range>
Statistics value_statistics_of(const Range& r) {
    return value_statistics(std::vector<double>(r.begin(), r.end()));
}

// Statistics of n finite values already in ascending order; value_statistics ends here.
Statistics sorted_value_statistics(const double* sorted, std::size_t n) noexcept;

// Sorts finite values ascending. Equal values other than -0.0 and +0.0 have the same bits, so
// every sort gives the same result unless both zeros occur: such arrays are sorted as the
// standard library sorts them, so that which zero lands where never changes.
void sort_finite_values(std::vector<double>& values);

}  // namespace math
