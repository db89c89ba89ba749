// A peer's progress replies read in turn by the reader that keeps the items of the previous
// reply: up to four payloads separated by '|', each of which must give exactly what the plain
// reader gives, success or refusal alike.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/progress_archive.hpp"
#include "archive/progress_reply_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    archive::Progress_reply_reader reader;
    std::size_t from = 0;
    for (int k = 0; k < 4 && from <= input.size(); ++k) {
        std::size_t to = input.find('|', from);
        if (to == std::string::npos) to = input.size();
        const std::string text = input.substr(from, to - from);
        from = to + 1;

        std::string expected;
        bool plain_refused = false;
        try {
            evo::Search_progress plain;
            archive::from_text(text, plain);
            expected = archive::to_text(plain);
        } catch (const archive::Archive_error&) {
            plain_refused = true;
        }
        const std::string before = archive::to_text(reader.progress());
        try {
            reader.read(text);
        } catch (const archive::Archive_error&) {
            // A refusal must match the plain reader's and leave the last record.
            if (!plain_refused || archive::to_text(reader.progress()) != before) __builtin_trap();
            continue;
        }
        if (plain_refused || archive::to_text(reader.progress()) != expected) __builtin_trap();
    }
    return 0;
}
