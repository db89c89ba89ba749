// A legacy search start on random data sets builds, bit for bit, the settings, the search copy
// and (from a fixed seed) the island's fronts recorded when the start prepared its data four
// times.

#include <gtest/gtest.h>

#include "tests/server/legacy_start_record.hpp"

TEST(LegacyStartRecord, SettingsCopyAndFirstFrontsAsRecorded) {
    const std::vector<std::string> recorded = {
        "55b86b8eedb63d20", "314e712143cb561f", "91592cecc70b4178", "3e6e06664268d290",
        "3583c3cbc614eb36", "bec21bb3c8f0bdf1", "548c4461583b305d", "89f357153c1f38f3",
        "2db5a0e4b5fa4115", "6e6551f32ed94adf", "4cf654469f2ae7c7", "27c58ff4126a01b9",
    };
    const std::vector<std::string> got = prep_record::legacy_digests(static_cast<int>(recorded.size()));
    for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(got[i], recorded[i]) << "seed " << i + 1;
}
