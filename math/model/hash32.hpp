#pragma once
// The 32-bit hash steps of the search's table of solutions already seen. They are fixed
// arithmetic on uint32_t, independent of any library's hash, so that a hash is the same on
// every platform and build.

#include <cmath>
#include <cstdint>

namespace math {

// Mixes v into the running hash s.
constexpr std::uint32_t hash_combine32(std::uint32_t s, std::uint32_t v) noexcept {
    return s ^ (v + 0x9E3779B9u + (s << 6) + (s >> 2));
}

// Hash of a finite double from its exact mantissa and exponent: +0 and -0 both give 0, and so
// does every non-finite value.
inline std::uint32_t hash_double32(double x) noexcept {
    if (x == 0.0 || !std::isfinite(x)) return 0;
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0) {
        m = -m;
        e += 2045;  // the sign goes into the exponent
    }
    constexpr double two32 = 4294967296.0;
    m *= two32;
    std::uint32_t s = static_cast<std::uint32_t>(m);
    m -= s;
    for (int i = 0; i < 2; ++i) {
        m *= two32;
        const auto p = static_cast<std::uint32_t>(m);
        m -= p;
        s ^= p + (s << 6) + (s >> 2);
    }
    s ^= static_cast<std::uint32_t>(e) + (s << 6) + (s >> 2);
    return s;
}

}  // namespace math
