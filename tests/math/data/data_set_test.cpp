/*
 * Checks the statistics, bounds-checked reads, content hash and validation of Data_series and
 * Data_set. Statistics skip non-finite values; when none remain, every field is 0 except standard
 * deviation and interquartile range, which are 1. A set whose series lack positions uses row
 * numbers for them, and its hash changes with column order, content and weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/data/data_set.hpp"

using namespace math;

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
Data_series series(std::vector<std::vector<double>> cols) {
    Data_series s;
    for (auto& c : cols) s.columns.add_column(kx::aligned_vector<double>(c.begin(), c.end()));
    return s;
}
// Reads the seven fields in this fixed order, so want must hold exactly seven entries; a NaN in
// want only requires NaN back.
void expect_stats(const Statistics& s, std::vector<double> want) {
    const double got[] = {s.min, s.max, s.mean, s.median, s.std_dev, s.iq_mean, s.iqr};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i]));
        else EXPECT_NEAR(got[i], want[i], 1e-12);
    }
}
}  // namespace

TEST(Statistics, TableOfCases) {
    expect_stats(value_statistics({nan_, 3, inf, 1, 2}), {1, 3, 2, 2, std::sqrt(2.0 / 3), 1.5, 2});
    // An even count takes the upper middle as median: sorted {1, 2, 3, 4} gives index 2, which is
    // 3.
    expect_stats(value_statistics({4, 1, 3, 2}), {1, 4, 2.5, 3, std::sqrt(1.25), 2.5, 2});
    expect_stats(value_statistics({7}), {7, 7, 7, 7, 0, nan_, 0});
    expect_stats(value_statistics({nan_, inf, -inf}), {0, 0, 0, 0, 1, 0, 1});
    expect_stats(value_statistics({}), {0, 0, 0, 0, 1, 0, 1});
}

TEST(DataSet, ValueReadsOutsideGiveNaN) {
    Data_series s = series({{1, 2}, {3, 4}});
    EXPECT_EQ(s.value(1, 1), 4);
    EXPECT_TRUE(std::isnan(s.value(2, 0)));
    EXPECT_TRUE(std::isnan(s.value(-1, 0)));
    EXPECT_TRUE(std::isnan(s.value(0, 2)));
    EXPECT_TRUE(std::isnan(s.value(0, -1)));
    EXPECT_TRUE(std::isnan(Data_series().value(0, 0)));
}

TEST(DataSet, SetStatistics) {
    Data_set empty;
    empty.update_statistics();
    EXPECT_TRUE(empty.hash.empty());
    EXPECT_TRUE(empty.column_statistics.empty());
    expect_stats(empty.position_statistics, {0, 0, 0, 0, 1, 0, 1});

    Data_set d;
    d.series.push_back(series({{1, 2, 3}, {10, 20, 30}}));
    d.series.push_back(series({{4, 5}}));  // no second column: counts as NaN rows
    d.update_statistics();
    // Positions are the row numbers 0, 1, 2 and 0, 1: mean 4 / 5 = 0.8, and the median is index 2
    // of sorted {0, 0, 1, 1, 2}, which is 1.
    expect_stats(d.position_statistics, {0, 2, 0.8, 1, std::sqrt(0.56), 0.5, 1});
    // Neither series sets weights, so every row's weight is the same.
    EXPECT_EQ(d.weight_statistics.std_dev, 0);
    EXPECT_EQ(d.weight_statistics.iqr, 0);
    ASSERT_EQ(d.column_statistics.size(), 2u);
    EXPECT_EQ(d.column_statistics[0].max, 5);
    // Series 1 lacks column 1, so only 10, 20 and 30 enter the mean.
    EXPECT_EQ(d.column_statistics[1].mean, 20);
    EXPECT_EQ(d.hash.size(), 32u);
    EXPECT_EQ(d.series[1].column_statistics.size(), 1u);

    // One series: the set's statistics are those of its arrays, with row numbers standing in
    // for positions the series does not have.
    Data_set one;
    one.series.push_back(series({{3, nan_, 1}, {5, 6, 7}}));
    one.series[0].weights = {2, 0, 4};
    one.update_statistics();
    expect_stats(one.position_statistics, {0, 2, 1, 1, std::sqrt(2.0 / 3), 0.5, 2});
    expect_stats(one.weight_statistics, {0, 4, 2, 2, std::sqrt(8.0 / 3), 1, 4});
    // Only 1 and 3 are finite: the median is the upper one, 3, and the population standard
    // deviation is 1.
    expect_stats(one.column_statistics[0], {1, 3, 2, 3, 1, 1, 2});
    expect_stats(one.column_statistics[1], {5, 7, 6, 6, std::sqrt(2.0 / 3), 5.5, 2});
}

TEST(DataSet, HashIsOrderSensitiveAndFollowsContent) {
    auto hash_of = [](std::vector<Data_series> ss) {
        Data_set d;
        d.series = std::move(ss);
        d.update_statistics();
        return d.hash;
    };
    const std::string base = hash_of({series({{1, 2}, {3, 4}})});
    EXPECT_NE(base, hash_of({series({{3, 4}, {1, 2}})}));                  // swapped columns
    EXPECT_NE(hash_of({series({{1, 2}, {1, 2}})}), hash_of({series({})}));  // equal columns do not cancel
    EXPECT_NE(hash_of({series({{1, 2}}), series({{1, 2}})}), hash_of({}));
    EXPECT_NE(base, hash_of({series({{1, 2}, {3, 5}})}));
    Data_series w = series({{1, 2}, {3, 4}});
    w.weights = {1.0, 1.0};
    // Explicit weights change the hash even when every weight is 1.0.
    EXPECT_NE(base, hash_of({w}));
    EXPECT_EQ(base, hash_of({series({{1, 2}, {3, 4}})}));

    Data_set d;
    d.series.push_back(series({{1, 2}}));
    d.update_statistics();
    Data_set copy(d);
    // update_hash alone reproduces the hash that update_statistics stored.
    copy.update_hash();
    EXPECT_EQ(copy.hash, d.hash);
}

TEST(DataSet, ValidationOfOutsideData) {
    Data_set d;
    d.series.push_back(series({{1, 2}, {3, 4}}));
    // An empty string means the data passed; any failure is a non-empty message.
    EXPECT_EQ(validate_data(d), "");
    Data_set fewer = d;
    fewer.series.push_back(series({{1}}));
    // Series with different column counts fail.
    EXPECT_NE(validate_data(fewer), "");
    Data_set ragged;
    ragged.series.push_back(series({{1, 2}, {3}}));
    EXPECT_NE(validate_data(ragged), "");
    Data_set bad_weights = d;
    bad_weights.series[0].weights = {1.0};
    EXPECT_NE(validate_data(bad_weights), "");
}

TEST(Xor, PadsTheShorterOperand) {
    // The result has the longer operand's length, the shorter one acting as if padded with zero
    // bytes.
    EXPECT_EQ(xor_bytes("", "ab"), "ab");
    EXPECT_EQ(xor_bytes(std::string("\x01\x02", 2), std::string("\x01", 1)), std::string("\x00\x02", 2));
}
