#pragma once
// Where the search's threads write their few lines: a worker that failed, a fit that was
// skipped. The owner of a search points it at its own logger.

#include <functional>
#include <string>

namespace evo {

// Receives one line of text without its line end. Worker threads call it, several at once, so
// a sink must be safe for that.
using Log_sink = std::function<void(const std::string& line)>;

// A sink that writes each line to the standard error stream, whole lines at a time.
Log_sink standard_error_log();

}  // namespace evo
