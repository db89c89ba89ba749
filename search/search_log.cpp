/*
 * Supplies the default log sink, which writes each line whole to standard error.
 */
#include "search/search_log.hpp"

#include <iostream>
#include <mutex>

namespace evo {

Log_sink standard_error_log() {
    return [](const std::string& line) {
        // Every sink returned here shares this one mutex, since they all share one lambda type.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        std::cerr << line << '\n';
    };
}

}  // namespace evo
