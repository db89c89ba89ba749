// A payload received in parts: the whole payload comes back in order however it was divided, and
// a part is taken over, never copied, when the parts move.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/payload_parts.hpp"

namespace {

// Fills parts of the given sizes with consecutive letters, as reads would.
net::Payload_parts filled(const std::vector<std::size_t>& sizes, std::string& expected) {
    net::Payload_parts parts;
    char next = 'a';
    for (std::size_t size : sizes) {
        unsigned char* room = parts.add_part(size);
        for (std::size_t k = 0; k < size; ++k) {
            room[k] = static_cast<unsigned char>(next);
            expected.push_back(next);
            next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        }
    }
    return parts;
}

TEST(PayloadParts, JoinedInOrderWhateverTheDivision) {
    const std::vector<std::vector<std::size_t>> divisions = {
        {}, {0}, {1}, {5, 0, 3}, {net::first_payload_part, net::first_payload_part, 2 * net::first_payload_part, 17},
    };
    for (const auto& sizes : divisions) {
        std::string expected;
        const net::Payload_parts parts = filled(sizes, expected);
        SCOPED_TRACE(expected.size());
        EXPECT_EQ(parts.size(), expected.size());
        EXPECT_EQ(parts.part_count(), sizes.size());
        EXPECT_EQ(parts.joined<std::string>(), expected);
        const auto bytes = parts.joined<std::vector<unsigned char>>();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
        if (sizes.size() == 1 && !expected.empty()) {
            EXPECT_EQ(std::memcmp(parts.first_part(), expected.data(), expected.size()), 0);
        }
    }
}

TEST(PayloadParts, MovingTakesThePartsAndLeavesNone) {
    std::string expected;
    net::Payload_parts parts = filled({4, 6}, expected);
    const unsigned char* first = parts.first_part();
    net::Payload_parts taken = std::move(parts);
    EXPECT_EQ(taken.first_part(), first);
    EXPECT_EQ(taken.joined<std::string>(), expected);
    EXPECT_EQ(parts.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from parts are empty
    EXPECT_EQ(parts.part_count(), 0u);
    parts = std::move(taken);
    EXPECT_EQ(parts.joined<std::string>(), expected);
    EXPECT_EQ(taken.size(), 0u);  // NOLINT(bugprone-use-after-move)
    parts.clear();
    EXPECT_EQ(parts.size(), 0u);
    EXPECT_EQ(parts.first_part(), nullptr);
}

}  // namespace
