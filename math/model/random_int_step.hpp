#pragma once
// A random integer step: a rounded normal draw that is never the value to avoid. Predictor rows
// and integer constants move by it during mutation.

#include <cmath>
#include <cstdint>

#include "math/model/normal_draw.hpp"
#include "math/model/rand48.hpp"

namespace math {

// Up to ten draws of floor(normal(mean, sigma) + 0.5), each taking two outputs; the first that
// differs from avoid is the step. When all ten equal avoid, one coin gives avoid + 1 (bit 1) or
// avoid - 1 (bit 0). Rounded values beyond the int range saturate at its ends, and NaN gives
// INT32_MIN, before they are compared with avoid.
inline int random_int_step(Rand48& g, double mean, double sigma, int avoid) noexcept {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const double x = std::floor(normal_draw(g, mean, sigma) + 0.5);
        const int k = !(x > -2147483648.0) ? INT32_MIN : !(x < 2147483647.0) ? INT32_MAX : static_cast<int>(x);
        if (k != avoid) return k;
    }
    // Wraps at the ends of the int range, so the step still differs from avoid there.
    const auto a = static_cast<std::uint32_t>(avoid);
    return static_cast<int>(g.coin() ? a + 1u : a - 1u);
}

}  // namespace math
