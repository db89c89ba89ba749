// XML payloads of the legacy port: data sets, search options and lists of solutions. The root
// element's name is not compared, so every input is offered to all three readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/legacy_archive.hpp"

namespace {

template <class Record>
void read_and_write(const std::string& text, Record record) {
    try {
        archive::from_xml(text, record);
        (void)archive::to_xml(record);
    } catch (const archive::Archive_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    read_and_write(text, quorix::data_set());
    read_and_write(text, quorix::search_options("0=f(0)"));
    read_and_write(text, std::vector<quorix::solution_info>());
    return 0;
}
