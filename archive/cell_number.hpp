#pragma once
// The number in one cell of a text data file: the whole token read as a float the way Boost's
// lexical conversion reads it (names of NaN and the infinities included), only faster.

#include <string_view>

namespace quorix {

// Whether the whole token is a float; on success value holds it, correctly rounded.
bool read_cell_float(std::string_view token, float& value);

}  // namespace quorix
