// Data preparation of random records (NaN, infinities, signed zeros, ties, duplicate rows, every
// cleaning option and split mode), the split in kept order and the search copy give, bit for bit,
// the statistics, hashes, splits and columns recorded from the preparation that sorted each
// column three times.

#include <gtest/gtest.h>

#include "tests/search/prepared_data_digests.hpp"

TEST(PreparedDataRecord, RandomRecordsPrepareAsRecorded) {
    const std::vector<std::string>& recorded = prep_record::recorded_search_digests();
    const std::vector<std::string> got = prep_record::search_digests(static_cast<int>(recorded.size()));
    for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(got[i], recorded[i]) << "seed " << i + 1;
}
