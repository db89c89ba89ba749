#pragma once
// Reading a real number written in decimal, for the readers of client text (expressions,
// solution texts, table cells).
//
// The library's real parser reads the number. It scales the digits it gathered by a power of
// ten kept in an int and checks that scaling with assertions, so some texts make it abort or
// overflow: hundreds of zeros after the point, exponents near the int range, or more digits
// than an int counts. Such numbers are read here by strtod from the same characters, which
// gives the nearest double: beyond the double range +-infinity or +-0, subnormals where due.
// Include this header only in units that already hold the parser templates.

#include <cstdlib>
#include <string>

#include <boost/spirit/include/qi_real.hpp>

namespace math {
namespace number_text {

// Most digits before or after the point, and most significant exponent digits, of a number
// that the library's parser is left to read; well inside what its int counters hold.
constexpr std::size_t max_library_digits = 600;
constexpr std::size_t max_library_exponent_digits = 5;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The end of the decimal number at first: an optional sign, digits with an optional point and
// fraction (or a point and digits), then an exponent ("e" or "E", an optional sign and digits)
// when digits follow the letter. first when no decimal number starts there. Sets tame to false
// when the number has more digits than the library's parser is given.
template <typename It>
It decimal_end(It first, const It& last, bool& tame) {
    tame = true;
    It it = first;
    if (it != last && (*it == '+' || *it == '-')) ++it;
    std::size_t whole = 0, fraction = 0;
    while (it != last && is_digit(*it)) ++it, ++whole;
    if (it != last && *it == '.') {
        ++it;
        while (it != last && is_digit(*it)) ++it, ++fraction;
    }
    if (whole == 0 && fraction == 0) return first;
    tame = whole <= max_library_digits && fraction <= max_library_digits;
    const It mantissa_end = it;
    if (it == last || (*it != 'e' && *it != 'E')) return it;
    ++it;
    if (it != last && (*it == '+' || *it == '-')) ++it;
    if (it == last || !is_digit(*it)) return mantissa_end;
    while (it != last && *it == '0') ++it;
    std::size_t significant = 0;
    while (it != last && is_digit(*it)) ++it, ++significant;
    if (significant > max_library_exponent_digits) tame = false;
    return it;
}

}  // namespace number_text

// Reads a real number at first as the library's real parser does (sign, digits, point,
// exponent, or "nan", "inf", "infinity" in any case) and moves first past it; false, with
// first and value unchanged, when no number starts there. A number too long or too large for
// that parser, or out of the double range, reads as the nearest double.
template <typename It>
bool read_real(It& first, const It& last, double& value) {
    bool tame = true;
    const It end = number_text::decimal_end(first, last, tame);
    if (tame) {
        It it = first;
        double v = 0.0;
        if (boost::spirit::qi::any_real_parser<double>().parse(it, last, boost::spirit::unused, boost::spirit::unused,
                                                                v)) {
            first = it;
            value = v;
            return true;
        }
        // The parser also refuses a number beyond the double range.
        if (end == first) return false;
    }
    // strtod reads the point as the C locale does, which is the only locale the server runs in.
    value = std::strtod(std::string(first, end).c_str(), nullptr);
    first = end;
    return true;
}

}  // namespace math
