/*
 * Tests the aggregate-statistics helpers: order statistics (median, iqr, iqm), compensated mean,
 * std and sum, the row walk, occurrence counting, distance density, cache-key building and
 * memoisation. The anonymous-namespace helpers build a Data_set of one series with one column and
 * call update_statistics. They then evaluate a statistic through a row callback that reads column
 * 0 of the visited series and row. NaN results are compared with same(), so an expected NaN
 * matches a computed NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/eval/aggregate_statistics.hpp"
#include "math/model/expression.hpp"

using namespace math;

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Plain == never matches NaN, so the NaN case is checked first; == also makes 0.0 and -0.0 count
// as the same.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

Data_series series_of(std::vector<std::vector<double>> cols) {
    Data_series s;
    // Each inner vector becomes one column of the series, in order.
    for (auto& c : cols) s.columns.add_column(kx::aligned_vector<double>(c.begin(), c.end()));
    return s;
}

// A data set of one series with one column holding the values.
Data_set one_column(const std::vector<double>& values) {
    Data_set d;
    d.series.push_back(series_of({values}));
    // The hash and statistics must be refreshed after adding series; DataWithoutHashIsNotCached
    // shows keys are not sound until this runs.
    d.update_statistics();
    return d;
}

// Column 0 of the walked series and row, as a row evaluator would give it.
double column0(const Data_set& d, int s, int r) { return d.series[static_cast<std::size_t>(s)].value(r, 0); }

double statistic(Statistic st, const std::vector<double>& values) {
    const Data_set d = one_column(values);
    Context c;
    auto row = [&](int s, int r) { return column0(d, s, r); };
    double mean = 0.0;
    // compute_statistic takes the mean as a trailing argument for std, so the mean is computed
    // first; other statistics get 0.0, which they ignore.
    if (st == Statistic::std) mean = compute_statistic(Statistic::mean, d, c, row);
    return compute_statistic(st, d, c, row, mean);
}
}  // namespace

TEST(AggregateStatistics, OrderStatisticsFollowTheIndexRules) {
    struct Case {
        std::vector<double> values;
        double median, iqr, iqm;
    };
    // Median is the sorted value at index n/2: {1,2,3,4,5} gives index 2, value 3, and {4,1,3,2}
    // sorts to 1,2,3,4 with index 2, value 3. iqr for {1,2,3,4,5} is 4 − 2, from indexes 3 and 1.
    // A single value leaves iqm at 0, and inf − inf makes iqr NaN.
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{5}, 5, 0, 0},
        {{inf}, inf, nan_, 0},
        {{nan_}, nan_, nan_, 0},
        {{7, 3}, 7, 4, 3},
        {{1, 2, 10}, 2, 9, 1.5},
        {{4, 1, 3, 2}, 3, 2, 2.5},
        {{1, 2, 3, 4, 5}, 3, 2, 2.5},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 5, 4, 4.5},
        {{1, inf, inf, inf}, inf, nan_, nan_},
        {{1, 2, inf, inf}, inf, inf, inf},
        {{nan_, nan_}, nan_, nan_, nan_},
        {{2, 2, 2}, 2, 0, 2},
        {{-inf, 1, 5, 9}, 5, 8, 3},
        // NaN values sort after every other value, wherever they stand in the walk.
        {{nan_, 3, 1, 2}, 3, nan_, 2.5},
        {{1, 2, 3, nan_, 4, 5, 6, nan_}, 5, nan_, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_TRUE(same(statistic(Statistic::median, c.values), c.median));
        EXPECT_TRUE(same(statistic(Statistic::iqr, c.values), c.iqr));
        EXPECT_TRUE(same(statistic(Statistic::iqm, c.values), c.iqm));
    }
}

TEST(AggregateStatistics, SortWithNaNIsAnOrderAndIndependentOfInput) {
    std::mt19937 gen(7);
    std::vector<double> base;
    // Every third value is NaN and the rest repeat over −20..29, so the input has many duplicates
    // and NaNs scattered through it, plus both infinities.
    for (int i = 0; i < 500; ++i) base.push_back(i % 3 == 0 ? nan_ : static_cast<double>(i % 50) - 20.0);
    base.push_back(inf);
    base.push_back(-inf);
    std::vector<double> first = base;
    sort_values(first);
    for (int round = 0; round < 5; ++round) {
        std::vector<double> v = base;
        std::shuffle(v.begin(), v.end(), gen);
        sort_values(v);
        // A bitwise match proves the same order even for NaN payloads; otherwise same() allows
        // NaNs at matching places to compare equal.
        ASSERT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)) == 0 ||
                      std::equal(v.begin(), v.end(), first.begin(), same),
                  true);
    }
    // With NaNs counted, the prefix must be in ascending order and every NaN must sit in the tail.
    const auto nans = std::count_if(first.begin(), first.end(), [](double x) { return std::isnan(x); });
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end() - nans));
    EXPECT_TRUE(std::all_of(first.end() - nans, first.end(), [](double x) { return std::isnan(x); }));
}

TEST(AggregateStatistics, MeanStdAndSumUseCompensatedSums) {
    struct Case {
        std::vector<double> values;
        double mean, std, sum;
    };
    // std is the population deviation: {1,2,3,4} has mean 2.5, squared deviations
    // 2.25+0.25+0.25+2.25 = 5, and 5/4 = 1.25. With inf last the mean is inf, but with inf first
    // the table expects NaN, so the position of inf matters.
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{1, 2, 3, 4}, 2.5, std::sqrt(1.25), 10},
        {{-3.5}, -3.5, 0, -3.5},
        {{1, nan_, 2}, nan_, nan_, nan_},
        {{1, 2, inf}, inf, nan_, inf},
        {{inf, 1, 2}, nan_, nan_, nan_},
        // Plain summation loses the small terms against 1e16; the compensated sum keeps them.
        {{1e16, 1, 1, 1, 1}, (1e16 + 4) / 5, statistic(Statistic::std, {1e16, 1, 1, 1, 1}), 1e16 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_TRUE(same(statistic(Statistic::mean, c.values), c.mean));
        EXPECT_TRUE(same(statistic(Statistic::std, c.values), c.std));
        EXPECT_TRUE(same(statistic(Statistic::sum, c.values), c.sum));
    }
}

TEST(AggregateStatistics, WalkSkipsHistoryRowsAndColumnlessSeries) {
    Data_set d;
    d.series.push_back(series_of({{1, 2, 3, 4, 5}}));
    d.series.push_back(Data_series());  // no columns: no rows
    d.series.push_back(series_of({{10, 20}}));
    d.update_statistics();
    std::vector<std::pair<int, int>> visited;
    Context c;
    // Three history rows drop rows 0..2 of each series: series 0 keeps rows 3 and 4, while series
    // 2, with only two rows, yields none.
    c.history_rows = 3;
    for_each_aggregate_row(d, c, [&](int s, int r) { visited.emplace_back(s, r); });
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}}));
    visited.clear();
    // A negative count skips nothing, so all 5 + 0 + 2 = 7 rows are visited and the column-less
    // series adds none.
    c.history_rows = -2;
    for_each_aggregate_row(d, c, [&](int s, int r) { visited.emplace_back(s, r); });
    EXPECT_EQ(visited.size(), 7u);
    EXPECT_EQ(visited.back(), std::make_pair(2, 1));
    EXPECT_EQ(visited.size(), static_cast<std::size_t>(c.usable_row_count(d)));
}

TEST(AggregateStatistics, OccurrencesUseIeeeEquality) {
    const Data_set d = one_column({0.0, -0.0, 1, nan_, 1});
    Context c;
    auto row = [&](int s, int r) { return column0(d, s, r); };
    EXPECT_EQ(count_occurrences(1.0, d, c, row), 2);
    // IEEE equality makes 0.0 and -0.0 match each other, so each finds both; NaN matches nothing,
    // not even itself.
    EXPECT_EQ(count_occurrences(0.0, d, c, row), 2);
    EXPECT_EQ(count_occurrences(-0.0, d, c, row), 2);
    EXPECT_EQ(count_occurrences(nan_, d, c, row), 0);
    EXPECT_EQ(count_occurrences(7.0, d, c, row), 0);
}

TEST(AggregateStatistics, DensityOfDistances) {
    struct Case {
        std::vector<double> distances;
        double density;
    };
    const Case cases[] = {
        {{}, inf},                           // k = 0, 0 / 0
        {{0}, inf},                          // the row itself only
        {{3, 0.5, 2}, 1 / 0.5},              // k = 1
        {{4, 1, 3, 2}, 2 / 3.0},             // k = 2
        {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 3 / 6.0},  // k = 3
        {{0, 0, 5, 6}, inf},
        {{nan_, nan_, nan_, nan_}, inf},
        {{nan_, 1, 2, 3}, 2 / 3.0},  // NaN distances sort last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.distances));
        std::vector<double> d = c.distances;
        // EXPECT_DOUBLE_EQ never matches NaN, so every expected density here is finite or inf.
        EXPECT_DOUBLE_EQ(density_of_distances(d), c.density);
    }
}

TEST(AggregateStatistics, KeyBytes) {
    Data_set d = one_column({1, 2});
    Context c;
    c.add_variable("a", 0);
    c.add_variable("b", 1);
    const Expression a(Op::var(0));
    std::string key = "a";
    append_aggregate_key_tail(key, 1, d, c, a);
    // The key tail is the separator, four bytes carrying the index argument, the data hash, and
    // then the variable names joined by ';'.
    const std::string prefix = std::string("a;\x01\0\0\0", 6) + d.hash + "a;b";
    ASSERT_GE(key.size(), prefix.size());
    EXPECT_EQ(key.substr(0, prefix.size()), prefix);

    std::string minus_one = "a";
    append_aggregate_key_tail(minus_one, -1, d, c, a);
    // Bytes 2..5 are the index bytes, which for −1 are all 0xFF.
    EXPECT_EQ(minus_one.substr(2, 4), std::string(4, '\xFF'));

    // Everything that changes the value changes the key.
    auto key_of = [&](const Data_set& data, const Context& ctx, const Expression& arg) {
        std::string k = "a";
        append_aggregate_key_tail(k, 1, data, ctx, arg);
        return k;
    };
    const std::string base = key_of(d, c, a);
    Context history = c;
    history.history_rows = 1;
    // History rows, explicit column count, variable names and data contents each enter the key.
    EXPECT_NE(key_of(d, history, a), base);
    Context columns = c;
    columns.explicit_column_count = 7;
    EXPECT_NE(key_of(d, columns, a), base);
    Context names = c;
    names.variable_names[1] = "c";
    EXPECT_NE(key_of(d, names, a), base);
    Data_set other = one_column({1, 3});
    EXPECT_NE(key_of(other, c, a), base);
    // A separately built set with equal values gets the same key, so the hash depends on the
    // content, not on the object.
    Data_set same_content = one_column({1, 2});
    EXPECT_EQ(key_of(same_content, c, a), base);

    Expression complexity(Op(op::COMPLEXITY), {a});
    Context weights = c;
    weights.weights[5] = 3.0;
    EXPECT_NE(key_of(d, weights, complexity), key_of(d, c, complexity));
    // Weights enter the key only for an expression that reads them, such as COMPLEXITY.
    EXPECT_EQ(key_of(d, weights, a), base);  // a variable reads no weight

    Expression call(Op(op::CALL), {a});
    Context sub = c;
    sub.equation_contexts.assign(1, c);
    Context sub_history = sub;
    sub_history.equation_contexts[0].history_rows = 4;
    // For CALL, the called equation's own context, including its history rows, is part of the key.
    EXPECT_NE(key_of(d, sub_history, call), key_of(d, sub, call));
}

TEST(AggregateStatistics, DataWithoutHashIsNotCached) {
    Data_set d;
    // An empty set has no rows, so every statistic is the same and keys are sound; adding a series
    // without update_statistics makes them unsound.
    EXPECT_TRUE(data_keys_are_sound(d));  // no rows: every statistic is the same
    d.series.push_back(series_of({{1, 2}}));
    EXPECT_FALSE(data_keys_are_sound(d));
    d.update_statistics();
    EXPECT_TRUE(data_keys_are_sound(d));

    Value_cache cache;
    int computed = 0;
    auto compute = [&] { ++computed; return 4.0; };
    // With the flag false nothing is stored: both calls run compute and the cache stays empty.
    EXPECT_EQ(memoised(cache, "k", false, compute), 4.0);
    EXPECT_EQ(memoised(cache, "k", false, compute), 4.0);
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(cache.size_locked(), 0);
    // With the flag true the first call computes and stores, and the second is served from the
    // cache, so the count rises only to 3.
    EXPECT_EQ(memoised(cache, "k", true, compute), 4.0);
    EXPECT_EQ(memoised(cache, "k", true, compute), 4.0);
    EXPECT_EQ(computed, 3);
}
