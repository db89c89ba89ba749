// A legacy search start on random data sets builds, bit for bit, the settings, the search copy
// and (from a fixed seed) the island's fronts recorded when the start prepared its data four
// times.
//
// The run happens in a fresh process (the death-test child re-executes this program): the
// pre-screen's every-128th-call rule counts the calls of the whole process, so a search run
// earlier in the same process would shift which candidates pass it and change the fronts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/server/legacy/legacy_start_record.hpp"

namespace {

// Exits 0 when every digest matches its recording, else prints each difference and exits 1.
[[noreturn]] void compare_with_recording() {
    const std::vector<std::string> recorded = {
        "55b86b8eedb63d20", "314e712143cb561f", "91592cecc70b4178", "3e6e06664268d290",
        "3583c3cbc614eb36", "bec21bb3c8f0bdf1", "548c4461583b305d", "89f357153c1f38f3",
        "2db5a0e4b5fa4115", "6e6551f32ed94adf", "4cf654469f2ae7c7", "27c58ff4126a01b9",
    };
    const std::vector<std::string> got = prep_record::legacy_digests(static_cast<int>(recorded.size()));
    int differences = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (got[i] == recorded[i]) continue;
        ++differences;
        std::fprintf(stderr, "seed %zu: got %s, recorded %s\n", i + 1, got[i].c_str(), recorded[i].c_str());
    }
    std::exit(differences == 0 ? 0 : 1);
}

}  // namespace

TEST(LegacyStartRecord, SettingsCopyAndFirstFrontsAsRecorded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(compare_with_recording(), ::testing::ExitedWithCode(0), "");
}
