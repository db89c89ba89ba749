// Progress records from peer servers: counters and a front of solutions whose register codes
// have their use flags rebuilt after reading, so malformed codes must be refused first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/progress_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    evo::Search_progress progress;
    try {
        archive::from_text(text, progress);
        (void)archive::to_text(progress);
    } catch (const archive::Archive_error&) {
    }
    return 0;
}
