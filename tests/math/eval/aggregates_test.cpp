#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "math/eval/aggregate_statistics.hpp"
#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/solution.hpp"
#include "math/eval/value_cache.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

Expression constant(double c) { return Expression(Op::constant(c)); }

// Caches live for the whole process: each test makes data of its own so that its keys are new.
double salt() {
    static std::atomic<int> n{0};
    return 1e6 + 1000.0 * ++n;
}

// Series given column by column; statistics and hash updated.
Data_set data_of(std::vector<std::vector<std::vector<double>>> series) {
    Data_set d;
    for (auto& cols : series) {
        Data_series s;
        for (auto& c : cols) s.columns.add_column(kx::aligned_vector<double>(c.begin(), c.end()));
        d.series.push_back(std::move(s));
    }
    d.update_statistics();
    return d;
}

// One series: column 0 the values, column 1 a marker that makes the data set's hash new.
Data_set values_data(const std::vector<double>& values) {
    return data_of({{values, std::vector<double>(values.size(), salt())}});
}

Context context_ab(int history = 0) {
    Context c;
    c.add_variable("a", 0);
    c.add_variable("b", 1);
    c.history_rows = history;
    return c;
}

double at(const Expression& e, const Data_set& d, const Context& c, int series = 0, int row = 0) {
    const Row_ref ref{&d.series[static_cast<std::size_t>(series)], row};
    return e.evaluate_at(d, series, row, ref, c);
}

std::uint64_t misses(Value_cache& c) { return c.misses_locked(); }
}  // namespace

TEST(Aggregates, StatisticsThroughTheRowEvaluator) {
    const Data_set d = values_data({1, 2, 3, 4});
    const Context c = context_ab();
    struct Case {
        op::OP_ID id;
        double value;
    };
    const Case cases[] = {{op::MEAN, 2.5}, {op::STD, std::sqrt(1.25)}, {op::SUM, 10}, {op::MEDIAN, 3},
                          {op::IQR, 2},    {op::IQM, 2.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(op::info(k.id).name);
        const Expression e = node(k.id, {var(0)});
        // The same value at every row, and through the evaluator with a solution.
        for (int r = 0; r < 4; ++r) EXPECT_DOUBLE_EQ(at(e, d, c, 0, r), k.value);
        const evo::Solution solution;
        const Row_ref ref{&d.series[0], 2};
        EXPECT_DOUBLE_EQ(e.evaluate_scalar(d, 0, 2, ref, c, solution), k.value);
    }

    // History rows are left out of the walk; all are left out here.
    const Context history = context_ab(4);
    for (const Case& k : cases) EXPECT_EQ(at(node(k.id, {var(0)}), d, history), 0.0);
}

TEST(Aggregates, OneWalkPerKeyAndAHitEvaluatesNoRow) {
    const Data_set d = values_data({5, 6, 7});
    const Context c = context_ab();
    Value_cache& means = row_cache_set().mean;
    Value_cache& stds = row_cache_set().std;
    const Expression arg = node(op::ADD, {var(0), constant(1)});
    const Expression mean = node(op::MEAN, {arg});

    const auto mean_misses = misses(means);
    const auto mean_hits = means.hits_locked();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(at(mean, d, c, 0, r), 7.0);
    EXPECT_EQ(misses(means), mean_misses + 1);
    EXPECT_EQ(means.hits_locked(), mean_hits + 2);

    // The standard deviation leaves its mean in the mean cache, and finds it there.
    const Expression arg2 = node(op::MULTIPLY, {var(0), constant(2)});
    const auto before = misses(means);
    EXPECT_DOUBLE_EQ(at(node(op::STD, {arg2}), d, c), std::sqrt(8.0 / 3));
    EXPECT_EQ(misses(means), before + 1);
    EXPECT_EQ(at(node(op::MEAN, {arg2}), d, c), 12.0);
    EXPECT_EQ(misses(means), before + 1);
    const auto std_misses = misses(stds);
    at(node(op::STD, {arg2}), d, c);
    EXPECT_EQ(misses(stds), std_misses);

    // A nested aggregate reaches the same cache during the outer walk without a deadlock.
    const Expression centred = node(op::MEAN, {node(op::SUBTRACT, {var(0), node(op::MEAN, {var(0)})})});
    EXPECT_EQ(at(centred, d, c), 0.0);

    // The two evaluation units never share an entry.
    const auto scalar_misses = misses(scalar_cache_set().mean);
    const evo::Solution solution;
    const Row_ref ref{&d.series[0], 0};
    EXPECT_EQ(mean.evaluate_scalar(d, 0, 0, ref, c, solution), 7.0);
    EXPECT_EQ(misses(scalar_cache_set().mean), scalar_misses + 1);
}

TEST(Aggregates, KeysSeparateWhatChangesTheValue) {
    const Data_set d = values_data({1, 2, 3, 4, 5});
    const Context c = context_ab();
    const Expression a = var(0);

    // The layout: text, ";", delay, data hash, names; settings follow.
    const std::string key = a.aggregate_key(d, c, nullptr, 1);
    const std::string prefix = std::string("a;\x01\0\0\0", 6) + d.hash + "a;b";
    ASSERT_GE(key.size(), prefix.size());
    EXPECT_EQ(key.substr(0, prefix.size()), prefix);
    EXPECT_EQ(a.aggregate_key(d, c, nullptr, -1).substr(2, 4), std::string(4, '\xFF'));

    // Delays: each offset is its own entry, computed with its offset.
    const Expression mean = node(op::MEAN, {a});
    EXPECT_EQ(a.aggregate_mean(d, c, nullptr, 0), 3.0);
    EXPECT_TRUE(std::isnan(a.aggregate_mean(d, c, nullptr, 1)));  // row 0 reads row -1
    EXPECT_TRUE(std::isnan(a.aggregate_sum(d, c, nullptr, -1)));  // the last row reads past the end

    // History rows change the rows walked: two settings never share a statistic.
    EXPECT_EQ(a.aggregate_mean(d, context_ab(3), nullptr, 0), 4.5);
    EXPECT_EQ(a.aggregate_mean(d, c, nullptr, 0), 3.0);

    // Different data, different entries; equal content, one entry.
    const Data_set other = values_data({1, 2, 3, 4, 50});
    EXPECT_EQ(a.aggregate_sum(other, c, nullptr, 0), 60.0);
    Data_set copy = d;
    EXPECT_EQ(a.aggregate_key(copy, c, nullptr, 0), a.aggregate_key(d, c, nullptr, 0));

    // Constants equal to 15 digits print alike and share an entry.
    const double above = std::nextafter(0.1, 1.0);
    EXPECT_EQ(constant(0.1).aggregate_key(d, c, nullptr, 0), constant(above).aggregate_key(d, c, nullptr, 0));
    EXPECT_EQ(constant(above).aggregate_sum(d, c, nullptr, 0), constant(0.1).aggregate_sum(d, c, nullptr, 0));

    // Data whose hash was never computed is not cached, so it cannot borrow another's values.
    Data_set unhashed = values_data({1, 2, 3, 4, 5});
    unhashed.series[0].columns[0][4] = 100;
    unhashed.hash.clear();
    EXPECT_EQ(a.aggregate_sum(unhashed, c, nullptr, 0), 110.0);
}

TEST(Aggregates, OccurrencesCountEqualValues) {
    const Data_set d = values_data({0.0, -0.0, 1, 1, nan_, 2});
    const Context c = context_ab();
    const Expression a = var(0);
    Value_cache& cache = row_cache_set().occurrences;
    const auto before = misses(cache);
    EXPECT_EQ(a.aggregate_occurrences(1.0, d, c, nullptr, 0), 2.0);
    EXPECT_EQ(a.aggregate_occurrences(0.0, d, c, nullptr, 0), 2.0);
    EXPECT_EQ(a.aggregate_occurrences(-0.0, d, c, nullptr, 0), 2.0);  // its own entry
    EXPECT_EQ(a.aggregate_occurrences(nan_, d, c, nullptr, 0), 0.0);
    EXPECT_EQ(a.aggregate_occurrences(7.0, d, c, nullptr, 0), 0.0);
    EXPECT_EQ(misses(cache), before + 5);
    EXPECT_EQ(a.aggregate_occurrences(1.0, d, c, nullptr, 0), 2.0);
    EXPECT_EQ(misses(cache), before + 5);
    // Through the row evaluator the value to count is the argument at the current row.
    EXPECT_EQ(at(node(op::OCCURRENCES, {a}), d, c, 0, 2), 2.0);
    EXPECT_EQ(at(node(op::OCCURRENCES, {a}), d, c, 0, 4), 0.0);
}

// The value to count and the position of a density lead their keys, before the aggregate key.
TEST(Aggregates, OccurrencesAndDensityKeysLeadWithValueAndPosition) {
    const Data_set d = values_data({1, 2, 3, 4});
    const Context c = context_ab();
    const Expression a = var(0);
    EXPECT_EQ(a.aggregate_occurrences(1.0, d, c, nullptr, 2), 1.0);  // rows 2 and 3 read 1 and 2
    double stored = -1;
    const std::string one("\0\0\0\0\0\0\xF0\x3F", 8);
    EXPECT_TRUE(row_cache_set().occurrences.find_locked(one + a.aggregate_key(d, c, nullptr, 2), stored));
    EXPECT_EQ(stored, 1.0);

    const Expression density = node(op::DENSITY, {a});
    const double v = density.aggregate_density(d, 0, 3, Row_ref{&d.series[0], 3}, c, nullptr, -1);
    const std::string position("\0\0\0\0\x03\0\0\0", 8);
    EXPECT_TRUE(row_cache_set().density.find_locked(position + density.aggregate_key(d, c, nullptr, -1), stored));
    EXPECT_EQ(stored, v);
}

TEST(Aggregates, DensityOfTheCurrentRow) {
    // Column 0: 0..8; its interquartile range is 4.
    std::vector<double> col;
    for (int i = 0; i < 9; ++i) col.push_back(i);
    const Data_set d = values_data(col);
    const Context c = context_ab();
    const Expression density = node(op::DENSITY, {var(0)});
    // Row 4: distances 0, 1/4, 1/4, 2/4, ...; k = 3 sums 0.5.
    EXPECT_DOUBLE_EQ(at(density, d, c, 0, 4), 3 / 0.5);
    // Row 0: distances 0, 1/4, 2/4 sum 0.75.
    EXPECT_DOUBLE_EQ(at(density, d, c, 0, 0), 3 / 0.75);

    // A non-variable argument is scaled by its own interquartile range (8 for 2a).
    const Expression twice = node(op::DENSITY, {node(op::MULTIPLY, {var(0), constant(2)})});
    EXPECT_DOUBLE_EQ(at(twice, d, c, 0, 4), 3 / 0.5);

    // k smallest distances all 0, a constant argument, NaN at the current row: +infinity.
    const Data_set flat = values_data({3, 3, 3, 3});
    EXPECT_EQ(at(density, flat, c, 0, 1), inf);
    const Data_set holes = values_data({nan_, 1, 2, 3});
    EXPECT_EQ(at(density, holes, c, 0, 0), inf);
    // No rows after the history: +infinity.
    EXPECT_EQ(at(density, d, context_ab(9), 0, 3), inf);

    // Without arguments: all columns, sharing the entry of the explicit form.
    const Data_set two = data_of({{{0, 1, 2, 3, 4}, {4, 3, 2, 1, salt()}}});
    const Expression all = node(op::DENSITY, {});
    const Expression explicit_all = node(op::DENSITY, {var(0), var(1)});
    Value_cache& cache = row_cache_set().density;
    const auto before = misses(cache);
    const double v = at(all, two, c, 0, 1);
    EXPECT_EQ(misses(cache), before + 1);
    EXPECT_EQ(at(explicit_all, two, c, 0, 1), v);
    EXPECT_EQ(misses(cache), before + 1);
    at(all, two, c, 0, 2);  // another row, another entry
    EXPECT_EQ(misses(cache), before + 2);

    // Data without columns: the value of no rows, and the evaluation ends.
    Data_set empty;
    empty.series.emplace_back();
    empty.update_statistics();
    const Row_ref ref{&empty.series[0], 0};
    EXPECT_EQ(all.evaluate_at(empty, 0, 0, ref, c), inf);
    Data_set none;
    none.update_statistics();
    EXPECT_EQ(all.aggregate_density(none, 0, 0, Row_ref{}, c, nullptr, 0), inf);
}

TEST(Aggregates, DensityCapacityFollowsTheRowCount) {
    // The scalar set's density cache; the other tests use data of fewer than 1000 rows.
    // The cache lives for the process, so the test starts from whatever capacity it finds.
    Value_cache& cache = scalar_cache_set().density;
    const evo::Solution solution;
    const Context c = context_ab();
    const Expression density = node(op::DENSITY, {var(0)});
    auto evaluate_first_row = [&](int rows) {
        const Data_set d = values_data(std::vector<double>(static_cast<std::size_t>(rows), 1.0));
        const Row_ref ref{&d.series[0], 0};
        density.evaluate_scalar(d, 0, 0, ref, c, solution);
    };
    // 1000 at the first run: 1000 rows leave it, 1001 rows raise it to 1502.
    const int start = cache.capacity_locked();
    evaluate_first_row(start);
    EXPECT_EQ(cache.capacity_locked(), start);
    evaluate_first_row(start + 1);
    const int raised = static_cast<int>(std::ceil(1.5 * (start + 1)));
    EXPECT_EQ(cache.capacity_locked(), raised);
    if (start == 1000) {
        EXPECT_EQ(raised, 1502);
    }
    evaluate_first_row(10);
    EXPECT_EQ(cache.capacity_locked(), raised);
}

TEST(Aggregates, ConcurrentEvaluationGivesTheSingleThreadedValues) {
    std::vector<double> col0, col1;
    for (int i = 0; i < 300; ++i) {
        col0.push_back(std::sin(i * 0.37) * 10);
        col1.push_back(std::cos(i * 0.11) + i % 7);
    }
    col1[0] = salt();
    const Data_set d = data_of({{col0, col1}});
    Data_set unhashed = d;
    unhashed.hash.clear();  // computed without any cache: the reference values
    const Context c = context_ab();
    const std::vector<Expression> exprs = {
        node(op::MEAN, {var(0)}),
        node(op::STD, {var(0)}),
        node(op::STD, {node(op::ADD, {var(0), var(1)})}),
        node(op::MEAN, {node(op::MULTIPLY, {var(0), var(1)})}),
        node(op::DENSITY, {var(0), var(1)}),
        node(op::DENSITY, {node(op::SUBTRACT, {var(0), var(1)})}),
        node(op::ADD, {node(op::MEDIAN, {var(1)}), node(op::IQM, {var(0)})}),
    };
    const int rows = 300, stride = 7;
    std::vector<std::vector<double>> want(exprs.size());
    for (std::size_t e = 0; e < exprs.size(); ++e)
        for (int r = 0; r < rows; r += stride) want[e].push_back(at(exprs[e], unhashed, c, 0, r));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const evo::Solution solution;
            for (std::size_t k = 0; k < exprs.size(); ++k) {
                const std::size_t e = (k + static_cast<std::size_t>(t)) % exprs.size();
                for (int r = 0, i = 0; r < rows; r += stride, ++i) {
                    const Row_ref ref{&d.series[0], r};
                    const double v = (t % 2 == 0) ? exprs[e].evaluate_at(d, 0, r, ref, c)
                                                  : exprs[e].evaluate_scalar(d, 0, r, ref, c, solution);
                    if (!same(v, want[e][static_cast<std::size_t>(i)])) ++mismatches;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Aggregates, BlockPathsChooseTheirCacheSet) {
    const Data_set d = values_data({2, 4, 6, 8});
    const Context c = context_ab();
    const evo::Solution solution;
    const Expression a = var(0);
    const Value_cache_set& scalar = scalar_cache_set();
    const Value_cache_set& two = two_row_cache_set();

    // The two-row set keeps its own statistics: the scalar entry is not found there.
    EXPECT_EQ(a.aggregate_mean(d, c, &solution, 0), 5.0);
    const auto two_mean_misses = misses(two.mean);
    EXPECT_EQ(a.aggregate(Statistic::mean, two, d, c, &solution, 0), 5.0);
    EXPECT_EQ(misses(two.mean), two_mean_misses + 1);

    // Its standard deviation takes the mean from the scalar set, where it is a hit.
    const Expression b = node(op::MULTIPLY, {var(0), constant(3)});
    EXPECT_EQ(b.aggregate_mean(d, c, &solution, 0), 15.0);
    const auto scalar_mean_misses = misses(scalar.mean);
    const auto scalar_mean_hits = scalar.mean.hits_locked();
    const auto two_std_misses = misses(two.std);
    EXPECT_DOUBLE_EQ(b.aggregate(Statistic::std, two, d, c, &solution, 0), std::sqrt(45.0));
    EXPECT_EQ(misses(two.std), two_std_misses + 1);
    EXPECT_EQ(misses(scalar.mean), scalar_mean_misses);
    EXPECT_EQ(scalar.mean.hits_locked(), scalar_mean_hits + 1);

    // Occurrences and density have no own statistic in the general form.
    EXPECT_TRUE(std::isnan(a.aggregate(Statistic::density, scalar, d, c, &solution, 0)));
}
