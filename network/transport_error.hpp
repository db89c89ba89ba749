#pragma once
// Failed network steps are reported on the standard error stream, without stamp or prefix.

#include <string_view>

namespace net {

// Writes what failed and the error's text as one line, in one write so lines never interleave.
void report_transport_error(std::string_view what, std::string_view message);

}  // namespace net
