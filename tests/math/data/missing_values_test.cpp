#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "math/cancel_point.hpp"
#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/data/missing_values.hpp"

using namespace math;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using Column = std::vector<double>;

// A series whose column 0 is the row number and whose further columns are given.
Data_series series_of(const std::vector<Column>& cols) {
    Data_series s;
    const std::size_t rows = cols.empty() ? 0 : cols[0].size();
    kx::aligned_vector<double> row_numbers;
    for (std::size_t r = 0; r < rows; ++r) row_numbers.push_back(double(r));
    s.columns.add_column(row_numbers);
    for (const auto& c : cols) s.columns.add_column(kx::aligned_vector<double>(c.begin(), c.end()));
    return s;
}

Column column_of(const Data_series& s, int c) {
    return Column(s.columns[static_cast<std::size_t>(c)].begin(), s.columns[static_cast<std::size_t>(c)].end());
}

// Equal element by element, NaN matching NaN.
void expect_column(const Column& got, const Column& want, double tolerance = 0.0) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << "row " << i << " got " << got[i];
        else if (std::isinf(want[i])) EXPECT_EQ(got[i], want[i]) << "row " << i;
        else EXPECT_NEAR(got[i], want[i], tolerance) << "row " << i;
    }
}

Column fill_one(const Column& values, int method) {
    Data_set data;
    data.series.push_back(series_of({values}));
    data.update_statistics();
    fill_missing_values(Context(), data, 1, method);
    return column_of(data.series[0], 1);
}
}  // namespace

TEST(MissingValues, SingleColumnMethods) {
    struct Case {
        int method;
        Column in, out;
    };
    const Case cases[] = {
        {FILL_INTERPOLATE, {1, nan_, nan_, 4}, {1, 2, 3, 4}},
        {FILL_INTERPOLATE, {nan_, 2, 3}, {nan_, 2, 3}},
        {FILL_INTERPOLATE, {1, 2, inf}, {1, 2, nan_}},
        {FILL_INTERPOLATE, {5, -inf, 7, nan_, nan_, nan_, 11, 0}, {5, 6, 7, 8, 9, 10, 11, 0}},
        {FILL_INTERPOLATE, {nan_}, {nan_}},
        {FILL_IQ_MEAN, {1, nan_, 3, 5, 7, nan_}, {1, 4, 3, 5, 7, 4}},
        {FILL_IQ_MEAN, {nan_, 2, inf}, {nan_, 2, nan_}},  // interquartile mean of one value is 0/0
        {FILL_MEDIAN, {1, nan_, 3, 5}, {1, 3, 3, 5}},
        {FILL_ZERO, {inf, 1, -inf, nan_}, {0, 1, 0, 0}},
        {FILL_CARRY_FORWARD, {nan_, 1, nan_, nan_, 2, nan_}, {nan_, 1, 1, 1, 2, 2}},
        {FILL_CARRY_FORWARD, {1, inf, nan_, 3}, {1, 1, 1, 3}},
        {FILL_CARRY_FORWARD, {-inf, nan_, 3, inf}, {-inf, nan_, 3, 3}},
        {FILL_CARRY_FORWARD, {nan_}, {nan_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " case " << (&c - cases));
        expect_column(fill_one(c.in, c.method), c.out, 1e-12);
    }
}

TEST(MissingValues, NothingMissingOrNoMethodChangesNothing) {
    for (int method : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(method);
        Data_set data;
        data.series.push_back(series_of({{1, 2, 3}, {4, nan_, 6}}));
        data.series.push_back(Data_series());  // no rows: only drop rows removes it
        data.update_statistics();
        const Data_set before = data;
        EXPECT_TRUE(build_fill_records(data, 1, method).empty());
        fill_missing_values(Context(), data, 1, method);
        ASSERT_EQ(data.series.size(), method == FILL_DROP_ROWS ? 1u : 2u);
        for (int c = 0; c < 3; ++c) expect_column(column_of(data.series[0], c), column_of(before.series[0], c));
    }
    for (int method : {-1, 8, 9}) {
        Data_set data;
        data.series.push_back(series_of({{nan_, 2, inf}}));
        fill_missing_values(Context(), data, 1, method);
        expect_column(column_of(data.series[0], 1), {nan_, 2, inf});
    }
}

TEST(MissingValues, DropRowsKeepsHistoryAndRemovesEmptiedSeries) {
    Data_set data;
    data.series.push_back(series_of({{nan_, inf, 3, nan_, 5}, {10, 11, 12, 13, 14}}));
    data.series[0].positions = {0.5, 1.5, 2.5, 3.5, 4.5};
    data.series[0].weights = {1, 2, 3, 4, 5};
    data.series.push_back(series_of({{1, 2, nan_, nan_}, {7, 7, 7, 7}}));
    data.series.push_back(series_of({{8, 9, 10}, {1, 1, 1}}));
    Context context;
    context.history_rows = 2;
    fill_missing_values(context, data, 1, FILL_DROP_ROWS);
    ASSERT_EQ(data.series.size(), 3u);
    expect_column(column_of(data.series[0], 1), {nan_, inf, 3, 5});
    expect_column(column_of(data.series[0], 2), {10, 11, 12, 14});
    expect_column(column_of(data.series[0], 0), {0, 1, 2, 4});
    expect_column(Column(data.series[0].positions.begin(), data.series[0].positions.end()), {0.5, 1.5, 2.5, 4.5});
    expect_column(Column(data.series[0].weights.begin(), data.series[0].weights.end()), {1, 2, 3, 5});
    expect_column(column_of(data.series[1], 1), {1, 2});

    // Without history rows a series whose every row goes is removed; later series move up.
    Data_set all;
    all.series.push_back(series_of({{nan_, inf}}));
    all.series.push_back(series_of({{1, nan_, 3}}));
    fill_missing_values(Context(), all, 1, FILL_DROP_ROWS);
    ASSERT_EQ(all.series.size(), 1u);
    expect_column(column_of(all.series[0], 1), {1, 3});
}

TEST(MissingValues, NearestRowUsesTheMostSimilarCompleteRow) {
    // Columns: 1 is filled, 2 and 3 are compared; column 0 (the row number) never counts.
    struct Case {
        std::vector<Column> cols;
        Column out;
    };
    const Case cases[] = {
        // Row 3 is closest to row 1 in column 2.
        {{{10, 20, 30, nan_}, {0, 5, 9, 5.5}, {1, 1, 1, 1}}, {10, 20, 30, 20}},
        // Rows 0 and 2 are equally close: the earlier gives the value.
        {{{10, 20, 30, nan_}, {4, 9, 6, 5}, {1, 1, 1, 1}}, {10, 20, 30, 10}},
        // A NaN on one side only makes a candidate infinitely far; NaN on both sides is equal.
        {{{10, 20, nan_}, {nan_, 1, nan_}, {1, 1, 1}}, {10, 20, 10}},
        // Every candidate infinitely far: the cell stays missing.
        {{{10, 20, nan_}, {1, 2, nan_}, {3, 3, 3}}, {10, 20, nan_}},
        // Missing rows are never candidates.
        {{{nan_, inf, 7}, {1, 1, 9}, {1, 1, 1}}, {7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Data_set data;
        data.series.push_back(series_of(c.cols));
        data.update_statistics();
        fill_missing_values(Context(), data, 1, FILL_NEAREST_ROW);
        expect_column(column_of(data.series[0], 1), c.out);
    }
    // A column whose set-level interquartile range is 0 makes any difference infinitely far.
    Data_set flat;
    flat.series.push_back(series_of({{10, 20, 30, 40, nan_}, {0, 0, 0, 0, 0}, {3, 3, 3, 3, 4}}));
    flat.update_statistics();
    fill_missing_values(Context(), flat, 1, FILL_NEAREST_ROW);
    expect_column(column_of(flat.series[0], 1), {10, 20, 30, 40, nan_});
}

TEST(MissingValues, LeastSquaresPredictsFromTheOtherColumns) {
    // y = 2 x + 1 on the complete rows; column 3 is missing where y is, so it is no predictor.
    Data_set data;
    data.series.push_back(series_of({{3, nan_, 7, 9, nan_, 13, inf}, {1, 2, 3, 4, 5, 6, 7}, {1, nan_, 0, 5, 2, 1, 4}}));
    data.series.push_back(series_of({{nan_, 4, 6}, {9, 9, 9}, {nan_, 2, 3}}));
    fill_missing_values(Context(), data, 1, FILL_LEAST_SQUARES);
    expect_column(column_of(data.series[0], 1), {3, 5, 7, 9, 11, 13, 15}, 1e-9);
    // Series 1: x is constant, so the minimum-norm fit through the intercept and x gives the mean.
    expect_column(column_of(data.series[1], 1), {5, 4, 6}, 1e-9);

    // A complete target changes nothing even where predictors are missing.
    Data_set complete;
    complete.series.push_back(series_of({{1, 2, 3}, {nan_, 1, inf}}));
    fill_missing_values(Context(), complete, 1, FILL_LEAST_SQUARES);
    expect_column(column_of(complete.series[0], 1), {1, 2, 3});

    // No predictor besides the row number, which never serves: the intercept alone, the mean.
    Data_set alone;
    alone.series.push_back(series_of({{2, nan_, 4, 9, -inf}}));
    fill_missing_values(Context(), alone, 1, FILL_LEAST_SQUARES);
    expect_column(column_of(alone.series[0], 1), {2, 5, 4, 9, 5}, 1e-12);

    // No complete row: the model is 0.
    Data_set none;
    none.series.push_back(series_of({{nan_, inf}, {1, 2}}));
    fill_missing_values(Context(), none, 1, FILL_LEAST_SQUARES);
    expect_column(column_of(none.series[0], 1), {0, 0});

    // A predictor whose products overflow leaves no finite fit: missing values stay missing, and
    // a target without any is left as it is, instead of the fit failing inside the solver.
    for (const Column& target : {Column{1, nan_, 3, 4, 5}, Column{1, 2, 3, 4, 5}}) {
        Data_set huge;
        huge.series.push_back(series_of({target, {1, 2, 1.7e300, -inf, 3}}));
        fill_missing_values(Context(), huge, 1, FILL_LEAST_SQUARES);
        expect_column(column_of(huge.series[0], 1), target);
    }
}

TEST(MissingValues, LeastSquaresRefusesAGramMatrixPastItsLimitAsOutOfMemory) {
    // 23,200 predictor columns would need a Gram matrix of more than 2^29 entries.
    Data_series s(2, 23202);
    for (int c = 0; c < 23202; ++c) s.columns(0, c) = s.columns(1, c) = c;
    s.columns(1, 1) = nan_;
    Data_set data;
    data.series.push_back(s);
    EXPECT_THROW(build_fill_records(data, 1, FILL_LEAST_SQUARES), std::bad_alloc);
}

// The two fills whose work grows faster than the data: a job that must stay light refuses them
// before it starts, and a cancelled job ends inside them; either way the fill, run again, gives
// the same records.
TEST(MissingValues, HeavyFillsLeaveALightJobAndEndInACancelledOne) {
    struct Case {
        int method, rows, columns;
    };
    // 1,500 missing values each compared with 1,500 rows; a Gram matrix of 150 columns.
    const Case cases[] = {{FILL_NEAREST_ROW, 3000, 4}, {FILL_LEAST_SQUARES, 300, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Data_series s(c.rows, c.columns);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.columns; ++k) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                s.columns(r, k) = static_cast<double>(state >> 11) * 0x1.0p-53;
            }
        for (int r = 0; r < c.rows; r += c.method == FILL_NEAREST_ROW ? 2 : c.rows) s.columns(r, 1) = nan_;
        Data_set data;
        data.series.push_back(s);
        data.update_statistics();
        const Fill_records want = build_fill_records(data, 1, c.method);
        ASSERT_FALSE(want.empty());
        {
            const kx::Light_work_scope light(true);
            EXPECT_THROW(build_fill_records(data, 1, c.method), kx::Work_too_heavy);
        }
        {
            const std::atomic<bool> cancelled{true};
            const kx::Cancel_scope scope(cancelled);
            EXPECT_THROW(build_fill_records(data, 1, c.method), kx::Job_cancelled);
        }
        const Fill_records again = build_fill_records(data, 1, c.method);
        ASSERT_EQ(again.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(again[i].row, want[i].row);
            EXPECT_EQ(std::memcmp(&again[i].value, &want[i].value, sizeof(double)), 0) << i;
        }
    }
    // A light fill stays in a light job.
    const kx::Light_work_scope light(true);
    EXPECT_NO_THROW(fill_one({10, 20, 30, nan_}, FILL_NEAREST_ROW));
}

TEST(MissingValues, DesignKeepsOnlyPredictorsFiniteWhereTheTargetIsMissing) {
    const Data_series s = series_of({{1, nan_, 3}, {5, 6, nan_}, {7, nan_, 9}, {2, 2, 2}});
    const Eigen::MatrixXd x = build_design_matrix(s, 1, s.column_count());
    ASSERT_EQ(x.cols(), 3);  // intercept, column 2, column 4; column 3 is missing at row 1
    EXPECT_EQ(x(0, 0), 1.0);
    EXPECT_TRUE(std::isnan(x(2, 1)));
    EXPECT_EQ(x(1, 1), 6.0);
    EXPECT_EQ(x(1, 2), 2.0);
}

TEST(MissingValues, ColumnsFilledEarlierAreReadAsFilled) {
    // Column 2 is filled first and then read as filled; the statistics stay those taken
    // before, where column 2 had one finite value and so an interquartile range of 0.
    Data_set data;
    data.series.push_back(series_of({{nan_, 4, nan_}, {1, nan_, nan_}}));
    data.update_statistics();
    fill_missing_values(Context(), data, 2, FILL_ZERO);
    fill_missing_values(Context(), data, 1, FILL_NEAREST_ROW);
    // Row 0 differs from row 1 in column 2 (1 against 0): infinitely far. Row 2 equals it.
    expect_column(column_of(data.series[0], 1), {nan_, 4, 4});
}
