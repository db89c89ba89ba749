// Reading a table cell as a number; the real-number parser's templates live in this unit alone.

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "math/model/number_text.hpp"
#include "search/string_table.hpp"

namespace evo {

namespace {
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

bool is_blank(char c) noexcept {
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return true;
    default: return false;
    }
}
}  // namespace

// Strips blanks and drops every ',' and '$'. It then reads enclosing parentheses as a minus sign
// and a trailing %, K, M or G as a scale, and needs one real number with only blanks around it.
// Traced: " (1,234K) " becomes "(1,234K)", then "(1234K)", then "1234K" negative, then 1234 times
// -1e3 = -1234000.
bool try_parse_number(const std::string& text, double& out) {
    out = nan_value;
    // The text nan itself is refused, leaving out as NaN.
    if (text == "nan") return false;
    std::size_t first = 0, last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    std::string t = text.substr(first, last - first);
    if (t.empty()) return false;

    if (t.find_first_of(",$") != std::string::npos) {
        std::string kept;
        kept.reserve(t.size());
        for (char c : t)
            if (c != ',' && c != '$') kept.push_back(c);
        t.swap(kept);
        if (t.empty()) return false;
    }
    bool negative = false;
    if (t.front() == '(' && t.size() >= 2 && t.back() == ')') {
        t = t.substr(1, t.size() - 2);
        negative = true;
        if (t.empty()) return false;
    }
    double factor = 1.0;
    // A suffix needs a character before it, so a lone suffix character is not stripped to empty.
    if (t.size() >= 2) {
        switch (t.back()) {
        case '%': factor = 0.01; break;
        case 'K': factor = 1e3; break;
        case 'M': factor = 1e6; break;
        case 'G': factor = 1e9; break;
        default: break;
        }
        if (factor != 1.0) t.pop_back();
    }
    if (negative) factor = -factor;

    // No number holds a byte outside ASCII.
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    // Blanks, a real number, blanks: the whole text.
    auto it = t.cbegin();
    const auto end = t.cend();
    while (it != end && is_blank(*it)) ++it;
    double value = 0.0;
    const bool read = math::read_real(it, end, value);
    while (it != end && is_blank(*it)) ++it;
    // out is set even when the read fails, and parse_number undoes this by resetting to NaN.
    out = value * factor;
    return read && it == end;
}

double parse_number(const std::string& text) {
    double v = nan_value;
    if (!try_parse_number(text, v)) v = nan_value;
    // Only a failed read is retried, with each comma turned into a decimal point.
    if (std::isnan(v) && text.find(',') != std::string::npos) {
        const std::string pointed = boost::algorithm::replace_all_copy(text, ",", ".");
        if (!try_parse_number(pointed, v)) v = nan_value;
    }
    if (std::isnan(v)) {
        const std::string trimmed = boost::algorithm::trim_copy(text);
        // A lone non-blank character that is no number becomes its character code, read as a
        // signed char.
        if (trimmed.size() == 1) v = static_cast<double>(static_cast<signed char>(trimmed[0]));
    }
    return v;
}

}  // namespace evo
