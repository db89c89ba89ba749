#include "math/data/statistics.hpp"

#include <algorithm>
#include <cmath>

namespace math {

Statistics value_statistics(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    Statistics s;
    const std::size_t n = v.size();
    if (n == 0) return s;
    std::sort(v.begin(), v.end());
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

}  // namespace math
