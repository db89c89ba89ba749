/*
 * Turns numbers into decimal text in a caller's buffer. Both floating overloads share one template
 * that writes NaN and the infinities by name and zero as "0", and leaves every other value to
 * std::to_chars in general notation. Doubles get 17 significant digits and floats 8, while the
 * integer overloads call std::to_chars directly.
 */
#include "archive/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace archive {

namespace {

template <class F>
std::size_t write_floating(char* out, F v, int precision) noexcept {
    // The sign bit decides between the two NaN names, since a NaN compares unequal to everything,
    // itself included.
    if (std::isnan(v)) {
        const char* t = std::signbit(v) ? "-nan" : "nan";
        const std::size_t n = std::strlen(t);
        std::memcpy(out, t, n);
        return n;
    }
    if (std::isinf(v)) {
        const char* t = v < 0 ? "-inf" : "inf";
        const std::size_t n = std::strlen(t);
        std::memcpy(out, t, n);
        return n;
    }
    // Negative zero travels as plain 0, as peers have always written it.
    if (v == 0) {
        out[0] = '0';
        return 1;
    }
    // General notation drops trailing zeros. For example, 0.1 as a double becomes
    // "0.10000000000000001", while 0.1f at precision 8 becomes "0.1".
    const auto r = std::to_chars(out, out + max_number_text, v, std::chars_format::general, precision);
    return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace

std::size_t write_number(char* out, double v) noexcept { return write_floating(out, v, 17); }
std::size_t write_number(char* out, float v) noexcept { return write_floating(out, v, 8); }

std::size_t write_number(char* out, std::int64_t v) noexcept {
    return static_cast<std::size_t>(std::to_chars(out, out + max_number_text, v).ptr - out);
}

std::size_t write_number(char* out, std::uint64_t v) noexcept {
    return static_cast<std::size_t>(std::to_chars(out, out + max_number_text, v).ptr - out);
}

}  // namespace archive
