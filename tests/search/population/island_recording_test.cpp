// The fixed-seed recording of three stepped islands (see island_recording.hpp) reproduces.

#include <gtest/gtest.h>

#include "tests/search/population/island_recording.hpp"

TEST(IslandRecording, SteppedIslandsReproduceTheirRecording) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(island_record::run_and_compare(), ::testing::ExitedWithCode(0), "");
}
