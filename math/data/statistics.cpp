#include "math/data/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/data/radix_order.hpp"

namespace math {

Statistics sorted_value_statistics(const double* v, std::size_t n) noexcept {
    Statistics s;
    if (n == 0) return s;
    // Running mean and population variance in ascending order; the order fixes the rounding.
    double sum = 0.0, var = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        const double k = static_cast<double>(i + 1);
        sum += x;
        const double m = sum / k;
        if (i > 0) var = var * (k - 1) / k + (x - m) * (x - m) / (k - 1);
    }
    s.min = v[0];
    s.max = v[n - 1];
    s.mean = sum / static_cast<double>(n);
    s.median = v[n / 2];
    s.std_dev = std::sqrt(var);
    double iq_sum = 0.0;
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) iq_sum += v[i];
    s.iq_mean = iq_sum / static_cast<double>(3 * n / 4 - n / 4);
    s.iqr = v[3 * n / 4] - v[n / 4];
    return s;
}

void sort_finite_values(std::vector<double>& v) {
    if (std::is_sorted(v.begin(), v.end())) {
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
