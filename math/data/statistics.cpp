/*
 * Drops non-finite values, sorts the rest and reads the statistics from the sorted array.
 */
#include "math/data/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/data/radix_order.hpp"

namespace math {

void sort_finite_values(std::vector<double>& v) {
    if (std::is_sorted(v.begin(), v.end())) {
        // A sorted array stays as it is unless both zeros occur; then only the standard sort
        // decides where each zero lands.
        if (!radix::has_both_zeros(v.data(), v.size())) return;
    } else if (v.size() >= radix::min_radix_count && !radix::has_both_zeros(v.data(), v.size())) {
        radix::sort_values(v);
        return;
    }
    std::sort(v.begin(), v.end());
}

Statistics value_statistics(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    sort_finite_values(v);
    return sorted_value_statistics(v.data(), v.size());
}

}  // namespace math
