// Small payloads of the framed protocol: the reply record, the search start and the solution to
// resume from.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/reply_archive.hpp"
#include "archive/request_payloads.hpp"

namespace {

template <class Record>
void read_and_write(const std::string& text) {
    Record record;
    try {
        archive::from_text(text, record);
        (void)archive::to_text(record);
    } catch (const archive::Archive_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    read_and_write<net::Error_code>(text);
    read_and_write<net::Search_start>(text);
    read_and_write<net::Resume_solution>(text);
    return 0;
}
