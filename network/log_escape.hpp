#pragma once
// Text that came from outside, made safe to put in a log line.

#include <string>
#include <string_view>

namespace kx {

// Replaces every control character (bytes 0x00 to 0x1F and 0x7F) by \xNN with two upper-case hex
// digits, so that remote text can neither end a log line nor drive the terminal. Only for logging:
// replies carry the text byte for byte.
std::string escape_control(std::string_view text);

}  // namespace kx
