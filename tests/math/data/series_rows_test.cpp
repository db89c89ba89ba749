/*
 * Exercises how Data_series grows by rows and by columns. append_row copies one source row,
 * creating positions and weights only once a source has them, then back-filling earlier rows with
 * row numbers and weight 1.0; a row the source lacks appends NaN cells, weight and position.
 * Column count and column_statistics follow the wider series.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/data/data_set.hpp"

using math::Data_series;

TEST(SeriesRows, AppendRowFillsPerRowVectorsOnlyWhenNeeded) {
    Data_series source(3, 2);
    for (int r = 0; r < 3; ++r) {
        source.columns(r, 0) = r;
        source.columns(r, 1) = 10 + r;
    }
    Data_series plain(0, 2);
    plain.append_row(source, 2);
    plain.append_row(source, 0);
    EXPECT_TRUE(plain.positions.empty());
    EXPECT_TRUE(plain.weights.empty());
    EXPECT_EQ(plain.row_count(), 2);
    EXPECT_EQ(plain.value(0, 1), 12);
    EXPECT_EQ(plain.value(1, 0), 0);

    // A source with weights gives earlier rows weight 1.0; positions stand in as row numbers.
    Data_series weighted = source;
    weighted.set_weight(1, 0.25);
    EXPECT_EQ(weighted.weights.size(), 3u);
    EXPECT_EQ(weighted.weights[0], 1.0);
    weighted.positions.assign({5.0, 6.0, 7.0});
    plain.append_row(weighted, 1);
    ASSERT_EQ(plain.weights.size(), 3u);
    EXPECT_EQ(plain.weights[0], 1.0);
    EXPECT_EQ(plain.weights[2], 0.25);
    ASSERT_EQ(plain.positions.size(), 3u);
    EXPECT_EQ(plain.positions[0], 0.0);
    // Plain's rows 0 and 1 got their row numbers as positions; row 2 took 6.0 from the source's
    // row 1.
    EXPECT_EQ(plain.positions[2], 6.0);

    // A row the source does not have appends NaN cells, weight and position.
    plain.append_row(weighted, 9);
    EXPECT_TRUE(std::isnan(plain.value(3, 0)));
    EXPECT_TRUE(std::isnan(plain.weights[3]));
    EXPECT_TRUE(std::isnan(plain.positions[3]));

    // The column count follows the source's.
    Data_series wider(0, 1);
    wider.append_row(source, 1);
    EXPECT_EQ(wider.column_count(), 2);
    EXPECT_EQ(wider.column_statistics.size(), 2u);
    EXPECT_EQ(wider.value(0, 1), 11);
}

TEST(SeriesRows, AddColumnKeepsRowCount) {
    Data_series s(4, 1);
    // set_weight creates the weights vector, and add_column must keep it at four rows.
    s.set_weight(0, 2.0);
    s.add_column();
    EXPECT_EQ(s.column_count(), 2);
    EXPECT_EQ(s.columns[1].size(), 4u);
    EXPECT_EQ(s.weights.size(), 4u);
    EXPECT_EQ(s.column_statistics.size(), 2u);
}
