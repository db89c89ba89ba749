#include "archive/cell_number.hpp"

#include <charconv>
#include <system_error>

#include <boost/lexical_cast/try_lexical_convert.hpp>

namespace quorix {

namespace {

bool starts_number(char c) noexcept { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

bool read_cell_float(std::string_view token, float& value) {
    // Plain decimals, the bulk of any file, go through from_chars: it rounds as strtof does, which
    // is what the stream conversion behind lexical_cast calls. Everything else, and every edge
    // where the two could differ (a leading plus, names, overflow and underflow), is left to
    // lexical_cast itself.
    if (!token.empty()) {
        const char* begin = token.data();
        const char* end = begin + token.size();
        const bool plain = starts_number(token[0]) || (token.size() > 1 && token[0] == '-' && starts_number(token[1]));
        if (plain) {
            float read = 0.0f;
            const auto [stop, error] = std::from_chars(begin, end, read, std::chars_format::general);
            if (error == std::errc() && stop == end) {
                value = read;
                return true;
            }
        }
    }
    return boost::conversion::try_lexical_convert(token.data(), token.size(), value);
}

}  // namespace quorix
