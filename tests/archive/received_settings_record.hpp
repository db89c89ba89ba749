#pragma once
// Digests of random settings records sent through their archive text and read back as a
// received record is: read, checked and prepared.

#include "archive/settings_archive.hpp"
#include "tests/search/preparation_record.hpp"

namespace prep_record {

inline std::vector<std::string> received_digests(int count) {
    std::vector<std::string> out;
    for (int seed = 1; seed <= count; ++seed) {
        const evo::Settings sent = random_record(static_cast<std::uint64_t>(seed) + 1000);
        evo::Settings read;
        std::string text;
        try {
            archive::from_text(archive::to_text(sent), read);
            text = dump(read);
        } catch (const std::exception& e) {
            text = std::string("refused: ") + e.what();
        }
        out.push_back(digest(text));
    }
    return out;
}

}  // namespace prep_record
