#pragma once
// Summary statistics of an array of doubles over its finite values.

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

}  // namespace math
