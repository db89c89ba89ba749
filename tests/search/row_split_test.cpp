/*
 * Tests Settings::split_rows, which divides working_data into training_data and validation_data
 * according to the target.data_* options. It also tests Data_set::split_series_rows directly, the
 * history row count that split_rows writes into the context and its nested equation contexts, and
 * uses_delay_ops. The helpers number the rows so that a row's column 0 value names both its series
 * and its row. Splits can then be checked as flat lists of those values and weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "search/settings.hpp"

using namespace evo;
using math::Expression;
using math::Op;

namespace {
// One series per entry: column 0 holds base, base + 1, ... for the given row count.
math::Data_set numbered_set(const std::vector<int>& rows, int columns = 1) {
    // Series k starts at 1000 * k, so {6, 4} gives 0..5 and 1000..1003. Values name their row
    // without ambiguity only while each series has fewer than 1000 rows.
    math::Data_set d;
    int base = 0;
    for (int n : rows) {
        math::Data_series s(n, columns);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < columns; ++c) s.columns(r, c) = base + r;
        d.series.push_back(s);
        base += 1000;
    }
    return d;
}

// Flattens column 0 in series order and drops the series boundaries, so tests that care how many
// series remain check series.size() separately.
std::vector<double> column0(const math::Data_set& d) {
    std::vector<double> v;
    for (const auto& s : d.series)
        for (int r = 0; r < s.row_count(); ++r) v.push_back(s.value(r, 0));
    return v;
}

// A series with an empty weights vector counts as weight 1.0 for each of its rows. Unweighted and
// explicitly 1.0 rows therefore compare equal.
std::vector<double> weights(const math::Data_set& d) {
    std::vector<double> v;
    for (const auto& s : d.series)
        for (int r = 0; r < s.row_count(); ++r) v.push_back(s.weights.empty() ? 1.0 : s.weights[r]);
    return v;
}

// The lag goes in the DELAY op's integer field; the history row count that split_rows derives
// depends on it.
Expression delayed_variable(int lag) {
    Op d(math::op::DELAY);
    d.integer = lag;
    return Expression(d, {Expression(Op::var(0))});
}

// Only working_data is filled; every option keeps its default until a test puts one.
Settings with_rows(const std::vector<int>& rows) {
    Settings s;
    s.working_data = numbered_set(rows);
    return s;
}
}  // namespace

// Each case sets only the options that are not nullptr, so a null entry tests that option's
// default. For example, mode 2 with split mode 0 and fractions 0.25 and 0.5 on 100 rows gives 25
// training rows and 50 validation rows.
TEST(RowSplit, CountsByModeAndFractions) {
    struct Case {
        int rows;
        const char* mode;
        const char* split_mode;
        const char* train;
        const char* validation;
        long long training_rows, validation_rows;
    };
    const Case cases[] = {
        {40, nullptr, nullptr, nullptr, nullptr, 40, 36},
        {150, nullptr, nullptr, nullptr, nullptr, 120, 105},
        {1000, nullptr, nullptr, nullptr, nullptr, 700, 700},
        {20000, nullptr, nullptr, nullptr, nullptr, 6667, 13334},
        {1000, "x", nullptr, nullptr, nullptr, 700, 700},  // an unreadable mode is 0
        {90, "1", nullptr, nullptr, nullptr, 60, 90},
        {100, "2", "1", "1.0", "1.0", 100, 100},
        {100, "2", "0", "0.25", "0.5", 25, 50},
        {100, "7", "0", "0.25", "0.5", 25, 50},  // other modes split like the custom one
        // Client fractions out of range mark every row or none, and never overflow.
        {100, "2", "1", "1e300", "-1e300", 100, 0},
        {100, "2", "1", "-0.5", "4", 0, 100},
        {100, "2", "1", "nan", "junk", 80, 70},  // unusable fractions take the defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Settings s = with_rows({c.rows});
        if (c.mode) s.options.put("target.data_mode", c.mode);
        if (c.split_mode) s.options.put("target.data_custom_split_mode", c.split_mode);
        if (c.train) s.options.put("target.data_custom_train_fraction", c.train);
        if (c.validation) s.options.put("target.data_custom_validation_fraction", c.validation);
        // A fixed seed makes the shuffled custom split repeat, so exact row counts can be pinned.
        s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
        EXPECT_EQ(s.training_data.total_rows(), c.training_rows);
        EXPECT_EQ(s.validation_data.total_rows(), c.validation_rows);
    }
}

// There are 10 rows in all. A fraction of 0.5 takes the 5 leading rows (0..4, all from the first
// series), and 0.3 takes the 3 trailing rows (1001..1003, from the end of the second series).
TEST(RowSplit, InOrderCustomSplitTakesLeadingAndTrailingRows) {
    Settings s = with_rows({6, 4});
    s.options.put("target.data_mode", 2);
    s.options.put("target.data_custom_split_mode", 1);
    s.options.put("target.data_custom_train_fraction", 0.5);
    s.options.put("target.data_custom_validation_fraction", 0.3);
    s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
    EXPECT_EQ(column0(s.training_data), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(column0(s.validation_data), (std::vector<double>{1001, 1002, 1003}));
    // All rows of the second series left training, so training holds one series only.
    EXPECT_EQ(s.training_data.series.size(), 1u);
    EXPECT_EQ(s.validation_data.series.size(), 1u);
}

TEST(RowSplit, ShuffleFollowsTheSeededDrawsExactly) {
    // Two series of 3 and 4 rows, the first 3 rows flagged for training and the last 3 for
    // validation, then exchanged by draws of rand48 seeded 1.
    const math::Data_set source = numbered_set({3, 4});
    math::Data_set training, validation;
    // Called directly with 3 training rows and 3 validation rows flagged and shuffling on. The
    // expected values are fixed by the seeded draws, so any change to the draw order breaks this
    // test.
    source.split_series_rows(3, 3, true, training, validation, false, false);
    EXPECT_EQ(column0(training), (std::vector<double>{2, 1001, 1003}));
    EXPECT_EQ(column0(validation), (std::vector<double>{0, 1, 1002}));

    math::Data_set again_training, again_validation;
    source.split_series_rows(3, 3, true, again_training, again_validation, false, false);
    EXPECT_EQ(column0(again_training), column0(training));
    // The second split must repeat both the rows and the non-empty hash, which shows the draws
    // restart from the same seed on each call.
    EXPECT_FALSE(training.hash.empty());
    EXPECT_EQ(again_training.hash, training.hash);
}

// With kept order, both sets hold all 10 rows. Training keeps the weights as set, while validation
// marks exactly one row with weight 1e-15 and leaves the other nine with their original weights.
// The comparisons are exact, not approximate.
TEST(RowSplit, OrderedSplitKeepsEveryRowAndWeighsOutsidersDown) {
    Settings s = with_rows({10});
    s.working_data.series[0].set_weight(4, 3.0);
    s.split_rows(evo::Row_order::kept, math::Row_split::Seed::fixed);
    const std::vector<double> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(column0(s.training_data), all);
    EXPECT_EQ(column0(s.validation_data), all);
    std::vector<double> expected_training(10, 1.0);
    expected_training[4] = 3.0;
    EXPECT_EQ(weights(s.training_data), expected_training);
    int outside = 0, inside = 0;
    const std::vector<double> v = weights(s.validation_data);
    for (int r = 0; r < 10; ++r) {
        if (v[r] == 1e-15) ++outside;
        else if (v[r] == (r == 4 ? 3.0 : 1.0)) ++inside;
    }
    EXPECT_EQ(outside, 1);
    EXPECT_EQ(inside, 9);
}

// Mode 1 on 90 rows sends the leading 60 rows to training. Validation keeps all 90 rows, with each
// of those 60 weighted 1/60 and the rest weighted 1.
TEST(RowSplit, LeadingRowsModeScalesTheirValidationWeights) {
    Settings s = with_rows({90});
    s.options.put("target.data_mode", 1);
    s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
    std::vector<double> leading(60);
    for (int r = 0; r < 60; ++r) leading[r] = r;
    EXPECT_EQ(column0(s.training_data), leading);
    const std::vector<double> w = weights(s.validation_data);
    ASSERT_EQ(w.size(), 90u);
    for (int r = 0; r < 90; ++r) EXPECT_DOUBLE_EQ(w[r], r < 60 ? 1.0 / 60 : 1.0) << r;
}

TEST(RowSplit, HistoryRowsAndColumnCount) {
    struct Case {
        std::vector<int> rows;
        int lag;
        const char* mode;
        const char* history;
        int history_rows;
    };
    const Case cases[] = {
        {{30, 50}, 3, nullptr, nullptr, 6},
        {{30, 50}, 3, "2", "0.5", 15},
        {{30, 50}, 3, "2", "1e300", 28},  // clamped, then limited to m - 2
        {{30, 50}, 3, "2", "-2", 3},      // the largest delay still counts
        {{30, 50}, -5, "2", "-0.5", -5},  // a negative fraction gives its own negative count
        {{30, 50}, -5, "2", "-1e300", -5},
        {{30, 50}, -20, "2", "-0.5", -15},
        {{}, 3, "2", "inf", -2},  // no rows: an infinite fraction counts nothing
        {{3, 3}, 3, nullptr, nullptr, 1},
        {{1}, 0, nullptr, nullptr, -1},
        {{30, 50}, std::numeric_limits<int>::max(), nullptr, nullptr, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history_rows);
        Settings s = with_rows(c.rows);
        // The delayed target makes the split ordered, so a history row count is set. Resizing the
        // nested contexts lets the test check that the same count reaches
        // equation_contexts[1].equation_contexts[0].
        s.target = delayed_variable(c.lag);
        s.context.equation_contexts.resize(2);
        s.context.equation_contexts[1].equation_contexts.resize(1);
        if (c.mode) s.options.put("target.data_mode", c.mode);
        if (c.history) s.options.put("target.data_custom_history_fraction", c.history);
        s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
        EXPECT_EQ(s.context.history_rows, c.history_rows);
        // The column count is 1 whenever there are rows, because numbered_set builds a single
        // column, and 0 for an empty set.
        EXPECT_EQ(s.context.column_count(), c.rows.empty() ? 0 : 1);
        EXPECT_EQ(s.context.equation_contexts[1].equation_contexts[0].history_rows, c.history_rows);
    }
}

// Without a delay op the split is unordered, and the history rows and explicit column count set to
// 7 and 9 beforehand are reset to 0 at both the top and the nested level.
TEST(RowSplit, UnorderedSplitClearsHistoryEverywhere) {
    Settings s = with_rows({30});
    s.context.set_history_and_columns(7, 9);
    s.context.equation_contexts.resize(1);
    s.context.equation_contexts[0].equation_contexts.resize(1);
    s.context.equation_contexts[0].equation_contexts[0].set_history_and_columns(7, 9);
    s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
    EXPECT_EQ(s.context.history_rows, 0);
    EXPECT_EQ(s.context.explicit_column_count, 0);
    EXPECT_EQ(s.context.equation_contexts[0].equation_contexts[0].history_rows, 0);
    EXPECT_EQ(s.context.equation_contexts[0].equation_contexts[0].explicit_column_count, 0);
}

TEST(RowSplit, EmptySeriesAndSets) {
    Settings empty;
    empty.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
    EXPECT_TRUE(empty.training_data.series.empty());
    EXPECT_TRUE(empty.validation_data.series.empty());

    // Both empty series disappear, so the lone remaining series starts at 1000 because it was the
    // second one built.
    Settings s = with_rows({0, 5, 0});
    s.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
    EXPECT_EQ(s.training_data.series.size(), 1u);
    EXPECT_EQ(column0(s.training_data), (std::vector<double>{1000, 1001, 1002, 1003, 1004}));
}

TEST(RowSplit, DelayOperatorsAnywhereOrderTheRows) {
    Settings s;
    EXPECT_FALSE(s.uses_delay_ops());
    // Delay ops in the top-level allowed list are ignored. Only the target and the nested equation
    // contexts count, at any depth.
    s.context.allowed_ops = {math::op::DELAY};  // the main list does not count
    EXPECT_FALSE(s.uses_delay_ops());

    Settings deep;
    deep.target = Expression(Op(math::op::ADD), {Expression(Op::var(1)), Expression(Op(math::op::SIN), {delayed_variable(2)})});
    EXPECT_TRUE(deep.uses_delay_ops());
    Expression sma_leaf{Op(math::op::SMA_COLUMN)};
    EXPECT_TRUE([&] { Settings t; t.target = sma_leaf; return t.uses_delay_ops(); }());

    Settings allowed;
    allowed.context.equation_contexts.resize(2);
    allowed.context.equation_contexts[1].allowed_ops = {math::op::ADD, math::op::WMA_COLUMN};
    EXPECT_TRUE(allowed.uses_delay_ops());

    Settings nested;
    nested.context.equation_contexts.resize(1);
    nested.context.equation_contexts[0].equation_contexts.resize(1);
    nested.context.equation_contexts[0].equation_contexts[0].equation_contexts.resize(1);
    // Three levels down, SMM still counts, and allows_delay_ops on the top context reaches it as
    // well.
    nested.context.equation_contexts[0].equation_contexts[0].equation_contexts[0].allowed_ops = {math::op::SMM};
    EXPECT_TRUE(nested.uses_delay_ops());
    EXPECT_TRUE(nested.context.allows_delay_ops());
}
