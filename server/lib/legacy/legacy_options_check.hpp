#pragma once
// The test a client's search options must pass before a search may use them.

#include "archive/legacy_search_options.hpp"

namespace net {

// Whether every member lies in the range a search can run with (the fitness divisor excepted).
bool legacy_options_valid(const quorix::search_options& options);

}  // namespace net
