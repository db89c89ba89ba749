#pragma once
// A draw of the normal distribution over the rand48 generator. The search makes a fresh
// Box–Muller distribution for every draw, so each draw takes two uniforms and returns the cosine
// branch; the sine branch a distribution object would keep for its next call is never used.

#include <cmath>

#include "math/model/rand48.hpp"

namespace math {

// mean + sigma * sqrt(-2 ln(1 - r2)) * cos(2 pi r1), with r1 and then r2 drawn as uniform01.
inline double normal_draw(Rand48& g, double mean, double sigma) noexcept {
    constexpr double pi = 3.14159265358979323846;
    const double r1 = g.uniform01();
    const double r2 = g.uniform01();
    const double rho = std::sqrt(-2.0 * std::log(1.0 - r2));
    return rho * std::cos(2.0 * pi * r1) * sigma + mean;
}

}  // namespace math
