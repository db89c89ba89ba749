// Settings payloads from a client: reading, checking and preparing must refuse bad input with an
// archive error and never crash or allocate beyond the payload's bounds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/settings_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    evo::Settings settings;
    try {
        archive::from_text(text, settings);
        // An accepted record must write again.
        (void)archive::to_text(settings);
    } catch (const archive::Archive_error&) {
    }
    return 0;
}
