#pragma once
// 32-bit two's-complement arithmetic of the simplifier's integer constants, computed in 64 bits
// so that no step overflows, and the test of whether a double is such an integer.

#include <cstdint>

namespace math {
namespace simplify_int {

// The low 32 bits of v read as a signed integer (two's-complement wrap).
inline std::int32_t wrap(std::int64_t v) noexcept {
    std::int64_t low = static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    if (low >= (std::int64_t{1} << 31)) low -= std::int64_t{1} << 32;
    return static_cast<std::int32_t>(low);
}

// a + b and a * b, wrapped to 32 bits.
inline std::int32_t add(std::int32_t a, std::int32_t b) noexcept {
    return wrap(static_cast<std::int64_t>(a) + b);
}
inline std::int32_t multiply(std::int32_t a, std::int32_t b) noexcept {
    return wrap(static_cast<std::int64_t>(a) * b);
}

// The stored form of an integer result of the like-term rules: wrapped to 32 bits, and the two
// extreme values, which such a result only reaches by overflow, stored as 0.
inline std::int32_t guard(std::int64_t v) noexcept {
    const std::int32_t w = wrap(v);
    return (w == INT32_MIN || w == INT32_MAX) ? 0 : w;
}

// -x; the most negative integer, whose negation does not fit, becomes 2^31 - 2.
inline std::int32_t negate(std::int32_t x) noexcept { return x == INT32_MIN ? INT32_MAX - 1 : -x; }

// Greatest common divisor of |a| and |b| on 64-bit magnitudes, so |-2^31| is exact; gcd(x, 0)
// is |x|.
inline std::uint64_t gcd(std::int64_t a, std::int64_t b) noexcept {
    std::uint64_t x = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    std::uint64_t y = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    while (y != 0) {
        const std::uint64_t r = x % y;
        x = y;
        y = r;
    }
    return x;
}

// True when v is a 32-bit integer, stored in out: v lies in [-2^31, 2^31 - 1] and equals its
// truncation. NaN and values outside that range are not.
inline bool integral(double v, std::int32_t& out) noexcept {
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
    const std::int32_t t = static_cast<std::int32_t>(v);
    if (static_cast<double>(t) != v) return false;
    out = t;
    return true;
}

}  // namespace simplify_int
}  // namespace math
