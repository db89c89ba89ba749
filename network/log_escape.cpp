/*
 * Copies text byte by byte, turning each control byte into four characters; a tab (0x09) becomes
 * \x09.
 */
#include "network/log_escape.hpp"

namespace kx {

std::string escape_control(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes at or above 0x80 pass through unchanged.
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kx
