/*
 * Checks Settings::prepare_data on small hand-made records of two variables, x and y: outlier
 * deletion, row conditions, filling of missing values, row weights, normalisation, smoothing, the
 * skip mode and repeated runs. Each test builds raw series through record, prepares them, and
 * reads the working, training or validation sets back column by column with a NaN-aware
 * comparison. Many tests also check that a prepared set's stored hash equals one recomputed from
 * its content. The same Settings is often prepared again after its options change, and each run
 * must start from the unchanged raw data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "search/settings.hpp"

using evo::Settings;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using Column = std::vector<double>;

// A record whose variables x and y read columns 0 and 1, with one series per entry.
Settings record(const std::vector<std::pair<Column, Column>>& series) {
    Settings s;
    s.context.add_variable("x", 0);
    s.context.add_variable("y", 1);
    s.variable_options.resize(2);
    // Rows are counted from x alone, so each y must have at least as many entries as its x.
    for (const auto& [x, y] : series) {
        math::Data_series d(static_cast<int>(x.size()), 2);
        for (std::size_t r = 0; r < x.size(); ++r) {
            d.columns(r, 0) = x[r];
            d.columns(r, 1) = y[r];
        }
        s.raw_data.series.push_back(d);
    }
    return s;
}

Column column(const math::Data_set& d, int j, int series = 0) {
    Column v;
    const auto& s = d.series.at(static_cast<std::size_t>(series));
    for (int r = 0; r < s.row_count(); ++r) v.push_back(s.value(r, j));
    return v;
}

Column weights(const math::Data_set& d, int series = 0) {
    Column v;
    const auto& s = d.series.at(static_cast<std::size_t>(series));
    // A series without weights reads as weight 1 on every row, matching an all-ones list.
    for (int r = 0; r < s.row_count(); ++r) v.push_back(s.weights.empty() ? 1.0 : s.weights[r]);
    return v;
}

void expect_column(const Column& got, const Column& want) {
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Any NaN matches a wanted NaN; other values compare within EXPECT_DOUBLE_EQ's tolerance.
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << got[i];
        else EXPECT_DOUBLE_EQ(got[i], want[i]);
    }
}

// The hash the working data must carry: that of its present content.
std::string fresh_hash(const math::Data_set& d) {
    // Rehashing a copy leaves d's stored hash untouched, so a stale hash shows up as a mismatch.
    math::Data_set copy = d;
    copy.update_hash();
    return copy.hash;
}
}  // namespace

TEST(PrepareData, OutliersLieFarFromTheInterquartileMean) {
    // Finite values -5, 7, 8, 9, 11, 12, 12, 30: interquartile mean 10, range 4.
    Settings s = record({{{7, -5, 8, nan_, 9, 30, 11, inf, 12, 12}, Column(10, 1.0)}});
    s.variable_options[0].outliers = true;
    s.prepare_data(evo::Cleaning::run);
    // -5, 30 and inf are deleted, while the NaN row stays.
    expect_column(column(s.working_data, 0), {7, 8, nan_, 9, 11, 12, 12});
    EXPECT_EQ(s.working_data.column_statistics[0].max, 12);  // statistics follow the deletion

    // Zero, negative, NaN or infinite thresholds turn the rule off: all ten rows survive.
    for (double threshold : {0.0, -1.0, nan_, inf}) {
        s.variable_options[0].outlier_threshold = threshold;
        s.prepare_data(evo::Cleaning::run);
        EXPECT_EQ(s.working_data.total_rows(), 10) << threshold;
    }
}

TEST(PrepareData, RowConditions) {
    struct Case {
        const char* x_condition;
        const char* y_condition;
        std::vector<Column> kept_x;  // per surviving series
    };
    // With these rows condition x keeps only positive values: 0, -1 and NaN go, inf and 2 stay,
    // and the one-row series of -1 disappears.
    const Case cases[] = {
        {"x", nullptr, {{inf, 2}, {3}}},
        // Row-invariant conditions are ignored; the series without rows goes all the same.
        {"0", nullptr, {{0, -1, nan_, inf, 2}, {-1}, {-3, 3}}},
        {"<none>", nullptr, {{0, -1, nan_, inf, 2}, {-1}, {-3, 3}}},
        {"x", "y", {{2}, {3}}},                             // any failing condition deletes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x_condition);
        // Four series, the third with no rows.
        Settings s = record({{{0, -1, nan_, inf, 2}, {1, 1, 1, 0, 1}}, {{-1}, {1}}, {{}, {}}, {{-3, 3}, {1, 1}}});
        s.variable_options[0].condition = true;
        s.variable_options[0].condition_expression = c.x_condition;
        if (c.y_condition) {
            s.variable_options[1].condition = true;
            s.variable_options[1].condition_expression = c.y_condition;
        }
        s.prepare_data(evo::Cleaning::run);
        // Series left without rows disappear, and so does the one that came without rows.
        ASSERT_EQ(s.working_data.series.size(), c.kept_x.size());
        for (std::size_t k = 0; k < c.kept_x.size(); ++k) expect_column(column(s.working_data, 0, int(k)), c.kept_x[k]);
        EXPECT_EQ(s.working_data.hash, fresh_hash(s.working_data));
    }
}

TEST(PrepareData, MissingValuesAreFilledAsAsked) {
    Settings s = record({{{1, nan_, 3, -inf}, {nan_, 5, 6, 7}}});
    s.variable_options[0].missing = true;
    // Method 5 puts 0 in place of a missing value, and -inf counts as missing as NaN does.
    s.variable_options[0].missing_method = 5;
    s.prepare_data(evo::Cleaning::run);
    expect_column(column(s.working_data, 0), {1, 0, 3, 0});
    expect_column(column(s.working_data, 1), {nan_, 5, 6, 7});  // y is neither asked for nor used
    EXPECT_EQ(s.working_data.hash, fresh_hash(s.working_data));

    // A variable the target uses gets the series' interquartile mean (of 5, 6, 7: 5.5).
    s.target = math::Expression(math::Op::var(1));
    s.prepare_data(evo::Cleaning::run);
    expect_column(column(s.working_data, 1), {5.5, 5, 6, 7});

    // Dropping rows with a missing x.
    s.variable_options[0].missing_method = 0;
    // Method 0 deletes rows whose x is missing, NaN and -inf alike, leaving 1 and 3; the target on
    // y is still set.
    s.prepare_data(evo::Cleaning::run);
    expect_column(column(s.working_data, 0), {1, 3});
}

TEST(PrepareData, FilledDataNeverShareCachedStatisticsWithUnfilledOnes) {
    // Both records start from the same raw data; only the first fills y before its weights
    // take mean(y), which the process-wide caches key by the data's content hash.
    const char* weight = "mean(y) + 0*y";
    Settings filled = record({{{1, 2, 3}, {nan_, 2, 4}}});
    filled.variable_options[1].missing = true;
    filled.variable_options[1].missing_method = 5;
    filled.options.put("target.weight_expression", weight);
    filled.prepare_data(evo::Cleaning::run);
    // Filled y is 0, 2, 4, whose mean is 2, so every row weighs 2.
    expect_column(weights(filled.working_data), {2, 2, 2});

    Settings plain = record({{{1, 2, 3}, {nan_, 2, 4}}});
    plain.options.put("target.weight_expression", weight);
    plain.prepare_data(evo::Cleaning::run);
    expect_column(weights(plain.working_data), {1, 1, 1});  // mean over a NaN is NaN, which weighs 1
}

TEST(PrepareData, RowWeights) {
    struct Case { const char* expression; Column weights; };
    // With x as weight, 2 and 0.5 stand, -3 becomes 0, and NaN and inf weigh 1; constants, mean(x)
    // and unparsable text leave every row at 1.
    const Case cases[] = {
        {"x", {2, 0, 1, 1, 0.5}},
        {"1.0", {1, 1, 1, 1, 1}},
        {"5", {1, 1, 1, 1, 1}},
        {"mean(x)", {1, 1, 1, 1, 1}},
        {"not an expression", {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Settings s = record({{{2, -3, nan_, inf, 0.5}, Column(5, 1.0)}});
        s.options.put("target.weight_expression", c.expression);
        s.prepare_data(evo::Cleaning::run);
        // Five weights are stored even when all are 1; only a record without an expression keeps
        // the list empty.
        ASSERT_EQ(s.working_data.series[0].weights.size(), 5u);
        expect_column(weights(s.working_data), c.weights);
        EXPECT_EQ(s.working_data.hash, fresh_hash(s.working_data));
    }
    Settings none = record({{{2, 3}, {1, 1}}});
    none.prepare_data(evo::Cleaning::run);
    EXPECT_TRUE(none.working_data.series[0].weights.empty());
}

TEST(PrepareData, Normalisation) {
    struct Case {
        const char* offset;
        const char* scale;
        Column x;
        double applied_offset, applied_scale;
    };
    // x is 1, 2, 3, 6 (mean 3); y is constant, so std(y) is 0.
    const Case cases[] = {
        {"mean(x)", "<none>", {-2, -1, 0, 3}, 3, nan_},
        {"<none>", "<none>", {1, 2, 3, 6}, 0, 1},
        {"1", "2", {0, 0.5, 1, 2.5}, 1, 2},
        {"<none>", "x + 1", {0.5, 1, 1.5, 3}, nan_, 2},  // evaluated at the first row
        {"1", "std(y)", {0, 1, 2, 5}, 1, 0},          // a zero scale is recorded, not applied
        {"<none>", "std(y)", {1, 2, 3, 6}, 0, 1},     // neither usable: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offset) + " / " + c.scale);
        Settings s = record({{{1, 2, 3, 6}, {4, 4, 4, 4}}});
        s.variable_options[0].normalize = true;
        s.variable_options[0].normalize_offset = c.offset;
        s.variable_options[0].normalize_scale = c.scale;
        // y is not normalised; the 9 shows its applied offset is reset all the same.
        s.variable_options[1].applied_offset = 9;
        s.prepare_data(evo::Cleaning::run);
        // Offset 1 and scale 2 give (x - 1) / 2, so 6 becomes 2.5.
        expect_column(column(s.working_data, 0), c.x);
        expect_column({s.variable_options[0].applied_offset, s.variable_options[0].applied_scale},
                      {c.applied_offset, c.applied_scale});
        EXPECT_EQ(s.variable_options[1].applied_offset, 0.0);  // every record is reset
        for (double v : column(s.working_data, 0)) EXPECT_FALSE(std::isinf(v));
    }
}

TEST(PrepareData, SmoothingReplacesTheColumnBySplineValues) {
    Column x, y;
    for (int r = 0; r < 40; ++r) {
        x.push_back(r);
        y.push_back(2.0 * r + (r % 2 ? 1.0 : -1.0));
    }
    Settings s = record({{x, y}});
    s.variable_options[1].smooth = true;
    s.variable_options[1].smooth_x = "x";
    s.prepare_data(evo::Cleaning::run);
    const Column smoothed = column(s.working_data, 1);
    double raw_error = 0, smoothed_error = 0;
    // Edge rows are left out; over rows 5 to 34 the raw error totals 30, so the smoothed total
    // must stay under 15.
    for (int r = 5; r < 35; ++r) {
        ASSERT_TRUE(std::isfinite(smoothed[r])) << r;
        raw_error += std::fabs(y[r] - 2.0 * r);
        smoothed_error += std::fabs(smoothed[r] - 2.0 * r);
    }
    EXPECT_LT(smoothed_error, 0.5 * raw_error);
    // Raw y peaks at row 39: 2 * 39 + 1 = 79.
    EXPECT_EQ(s.working_data.column_statistics[1].max, 79);  // statistics are not recomputed
    EXPECT_EQ(s.working_data.hash, fresh_hash(s.working_data));

    // An abscissa that cannot be read leaves no points: every value becomes NaN.
    s.variable_options[1].smooth_x = "<row>";
    s.prepare_data(evo::Cleaning::run);
    for (double v : column(s.working_data, 1)) EXPECT_TRUE(std::isnan(v));
}

TEST(PrepareData, SkipLeavesOnlyWeightsNormalisationAndSplit) {
    Settings s = record({{{1, nan_, 100, 2, 3, 2, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8}}});
    auto& x = s.variable_options[0];
    // Each cleaning step is asked for, with a threshold and condition that would delete rows and a
    // fill for the NaN; skip must ignore them.
    x.outliers = x.condition = x.missing = x.normalize = true;
    x.outlier_threshold = 0.5;
    x.condition_expression = "x";
    x.missing_method = 5;
    x.normalize_offset = "1";
    s.options.put("target.weight_expression", "y");
    s.prepare_data(evo::Cleaning::skip);
    // Only the offset of 1 is subtracted: 100 becomes 99 and the NaN stays.
    expect_column(column(s.working_data, 0), {0, nan_, 99, 1, 2, 1, 0, 1});
    expect_column(weights(s.working_data), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(s.training_data.total_rows(), 8);
}

TEST(PrepareData, ShortOptionListsAreExtended) {
    Settings s = record({{{1, 2}, {3, 4}}});
    s.variable_options.clear();
    s.raw_data.series[0].add_column();
    s.raw_data.series[0].columns(0, 2) = 5;
    s.raw_data.series[0].columns(1, 2) = 6;
    s.prepare_data(evo::Cleaning::run);
    // The cleared list comes back with three entries, as many as the series now has columns.
    EXPECT_EQ(s.variable_options.size(), 3u);
    EXPECT_EQ(s.working_data.total_rows(), 2);
}

TEST(PrepareData, RawDataStayAndPreparationRepeats) {
    Settings s = record({{{1, -1, 2}, {1, 1, 1}}});
    s.variable_options[0].condition = true;
    s.variable_options[0].condition_expression = "x";
    s.prepare_data(evo::Cleaning::run);
    // A second run must start again from raw data, so raw keeps three rows and the -1 row is
    // deleted only once.
    s.prepare_data(evo::Cleaning::run);
    EXPECT_EQ(s.raw_data.total_rows(), 3);
    EXPECT_EQ(s.working_data.total_rows(), 2);

    Settings empty;
    empty.variable_options.resize(1);
    empty.variable_options[0].normalize = empty.variable_options[0].condition = true;
    empty.options.put("target.weight_expression", "1");
    // A record without series prepares to empty sets, whatever options are asked for.
    empty.prepare_data(evo::Cleaning::run);
    EXPECT_TRUE(empty.working_data.series.empty());
    EXPECT_TRUE(empty.training_data.series.empty());
}

TEST(PrepareData, CombinedScenario) {
    // Row condition on x, zeros for missing y, weights from y, normalised x, an in-order split.
    Settings s = record({{{1, 2, -1, 4, 5, 6, nan_, 8, 9, 10, 11, 12},
                          {1, 2, 3, nan_, 5, 6, 7, -8, 9, 10, 11, inf}}});
    // The condition sees x before normalisation: x = 1 becomes 0 after it and would fail, yet it
    // survives.
    auto& x = s.variable_options[0];
    x.condition = true;
    x.condition_expression = "x";
    x.normalize = true;
    x.normalize_offset = "1";
    x.normalize_scale = "2";
    s.variable_options[1].missing = true;
    s.variable_options[1].missing_method = 5;
    s.options.put("target.weight_expression", "y");
    s.options.put("target.data_mode", 2);
    s.options.put("target.data_custom_split_mode", 1);
    s.options.put("target.data_custom_train_fraction", 0.6);
    s.options.put("target.data_custom_validation_fraction", 0.5);
    s.prepare_data(evo::Cleaning::run);

    // Rows with x = -1 and x = NaN go; y's NaN and inf become 0, which weighs 0; -8 weighs 0.
    expect_column(column(s.working_data, 0), {0, 0.5, 1.5, 2, 2.5, 3.5, 4, 4.5, 5, 5.5});
    // Rows 2 and 6 are gone, so y's NaN (beside x = 4) and its inf (beside x = 12) are the two
    // filled zeros.
    expect_column(column(s.working_data, 1), {1, 2, 0, 5, 6, -8, 9, 10, 11, 0});
    expect_column(weights(s.working_data), {1, 2, 0, 5, 6, 0, 9, 10, 11, 0});
    // Ten rows: the first six train, the last five validate.
    expect_column(column(s.training_data, 0), {0, 0.5, 1.5, 2, 2.5, 3.5});
    expect_column(weights(s.training_data), {1, 2, 0, 5, 6, 0});
    // Six training rows and five validation rows out of ten overlap: the sixth row, x = 3.5, is in
    // both sets.
    expect_column(column(s.validation_data, 0), {3.5, 4, 4.5, 5, 5.5});
    expect_column(column(s.validation_data, 1), {-8, 9, 10, 11, 0});
    EXPECT_EQ(s.working_data.hash, fresh_hash(s.working_data));
    EXPECT_EQ(s.training_data.hash, fresh_hash(s.training_data));
    // Conditions and an in-order split leave history_rows at 0.
    EXPECT_EQ(s.context.history_rows, 0);
}
