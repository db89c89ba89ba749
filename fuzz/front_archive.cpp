// Fronts of solutions as they travel inside progress records from peer servers: items with
// their individuals and objectives, and register codes whose use flags are rebuilt after
// reading, so malformed codes must be refused first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/front_archive.hpp"
#include "archive/text_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    math::Pareto_front<evo::Individual<evo::Solution>, 2> front;
    try {
        archive::read_text_items(text, front);
        (void)archive::write_text_items(front);
    } catch (const archive::Archive_error&) {
    }
    return 0;
}
