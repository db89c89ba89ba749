/*
 * Checks that error_on_rows and error_on_series give, to the bit, the values of the lane-by-lane
 * references for each metric id, over several target shapes, on clean data and on data with NaN
 * and infinities, with and without history rows. Fixture builds three series, eight random
 * two-equation solutions and 300 random four-row predictor entries, all from a fixed seed, and
 * targets() supplies the target shapes. Each comparison also checks how far settings.evaluations
 * moved: one step per predictor row and one per scored series row. The last tests read excursion
 * parameters from the options tree and score from eight threads sharing one settings record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "search/scoring/fitness_pair.hpp"
#include "search/scoring/mean_error_kernels.hpp"
#include "search/scoring/metric_table.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/scoring/whole_series_frame.hpp"
#include "tests/search/scoring/metric_references.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// Arguments of equation 0 in every target; column 4 is y.
constexpr int arguments = 4;

Expression random_tree(math::Rand48& g, int depth) {
    // A leaf at depth 0 or with probability 0.25: 60% a variable among the four, 20% n(-2 .. 2),
    // 20% a constant in [-3, 3).
    if (depth == 0 || g.uniform01() < 0.25) {
        const double u = g.uniform01();
        if (u < 0.6) return x(static_cast<int>(g.uniform_index(arguments)));
        if (u < 0.8) return n(static_cast<int>(g.uniform_index(5)) - 2);
        return c(g.uniform01() * 6.0 - 3.0);
    }
    static const int binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::POW, op::MAX};
    static const int unary[] = {op::SIN, op::EXP, op::LOG, op::SQRT, op::ABS, op::NEGATE, op::TANH, op::FLOOR};
    // Inner node: below 0.3 a unary operator, below 0.35 an if on a comparison with 0, otherwise
    // one of six binary operators.
    const double u = g.uniform01();
    // Children are drawn before their operator, so that every compiler draws one sequence.
    if (u < 0.3) {
        Expression child = random_tree(g, depth - 1);
        return node(unary[g.uniform_index(8)], {std::move(child)});
    }
    // Initializers in a braced list are evaluated left to right, so this branch also draws in one
    // fixed order.
    if (u < 0.35)
        return node(op::IF, {node(op::GREATER, {random_tree(g, depth - 1), c(0)}), random_tree(g, depth - 1),
                             random_tree(g, depth - 1)});
    Expression a = random_tree(g, depth - 1);
    Expression b = random_tree(g, depth - 1);
    return node(binary[g.uniform_index(6)], {std::move(a), std::move(b)});
}

// Smooth values; y follows a simple model.
double value(int r, int j) {
    // Deterministic smooth columns; y is the same base plus 0.5 cos(0.11 r).
    const double base = std::sin(0.37 * r + 1.3 * j) * (1.0 + j) + 0.01 * r;
    return j == arguments ? base + 0.5 * std::cos(0.11 * r) : base;
}
// The same with NaN and infinities here and there.
double dirty_value(int r, int j) {
    // NaN and infinities land only in argument columns; the NaN test runs first, so at r 0, j 0,
    // where both rules hit, the cell is NaN.
    if (j < arguments && (r * 7 + j * 3) % 503 == 0) return NaN;
    if (j < arguments && (r * 5 + j) % 911 == 0) return (r % 2) ? inf : -inf;
    return value(r, j);
}
// Weight 0 on every thirteenth row from row 0, otherwise 1 to 2 in steps of 0.25 by r % 5; e.g.
// row 7 weighs 1.5.
double weight(int r) { return r % 13 == 0 ? 0.0 : 1.0 + 0.25 * (r % 5); }

// Targets of several shapes: a bare call, a call in an argument, pointwise work and an
// aggregate around the call, a window over the call (expanded, not run), a call with a
// column window in its code.
std::vector<Expression> targets() {
    std::vector<Expression> args;
    for (int v = 0; v < arguments; ++v) args.push_back(x(v));
    const Expression y = x(arguments);
    return {
        node(op::EQUATION_EQUAL, {y, call(0, args)}),
        node(op::EQUATION_EQUAL, {y, call(0, {x(0), call(1, {x(1), x(2), x(3), x(0)}), x(2), x(3)})}),
        node(op::EQUATION_EQUAL, {add(y, node(op::MEAN, {x(0)})), mul(call(0, args), c(2))}),
        node(op::EQUATION_EQUAL, {y, with_n(op::DELAY, 1, {call(0, args)})}),
        node(op::EQUATION_EQUAL, {y, call(1, args)}),
    };
}

// One data set with its settings, eight solutions and one predictor, all fixed by seed 17 for a
// given history and cleanliness.
struct Fixture {
    Settings settings;
    std::vector<Solution> solutions;
    Predictor predictor;

    explicit Fixture(int history, bool dirty = false) {
        const std::function<double(int, int)> values = dirty ? dirty_value : value;
        // One series longer than two evaluation ranges with an odd row count, one short one
        // without weights, one wholly inside the history.
        const int long_rows = 2 * static_cast<int>(Whole_series_frame::range_rows) + history + 3;
        // Series 0 is weighted, series 1 has 37 rows and no weights, series 2 holds only history
        // rows and so adds no scored rows; two equation contexts are set up.
        settings = make_settings(arguments, {{long_rows, values, weight}, {37, values, {}}, {history, values, {}}}, history, 2);
        math::Rand48 g(17);
        for (int i = 0; i < 8; ++i) {
            Expression second = random_tree(g, 3);
            // Solutions 3 and 7 add a column delay to their second equation.
            if (i % 4 == 3) second = add(second, with_n(op::DELAY_COLUMN, 1, {}, 1));
            solutions.push_back(solution_of({random_tree(g, 5), second}));
        }
        for (int e = 0; e < 300; ++e) {
            Predictor_entry entry;
            // Every seventh entry (0, 7, 14, ..) reads series 1 and the rest series 0; its four
            // rows are uniform over the whole series, history rows included.
            entry.series = e % 7 == 0 ? 1 : 0;
            const int rows = settings.training_data.series[static_cast<std::size_t>(entry.series)].row_count();
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(rows)));
            predictor.entries.push_back(entry);
        }
    }
};

}  // namespace

TEST(ScoringPaths, EveryMetricMatchesThePerEntryAndPerPairReferenceBitForBit) {
    struct Variant {
        int history;
        bool dirty;
    };
    for (const Variant v : {Variant{0, false}, Variant{3, false}, Variant{3, true}}) {
        const int history = v.history;
        Fixture f(history, v.dirty);
        // Series 2 adds nothing; e.g. with history 3 the count is series 0's rows minus 3, plus
        // 34.
        const std::int64_t scored_rows = f.settings.training_data.series[0].row_count() - history + 37 - history;
        int finite = 0;
        for (const Expression& target : targets()) {
            f.settings.target = target;
            for (std::size_t i = 0; i < f.solutions.size(); ++i) {
                const Solution& s = f.solutions[i];
                for (int id : {0, 1, 4, 5, 8}) {
                    Settings& settings = f.settings;
                    settings.metric = id;
                    const std::int64_t before = settings.evaluations;
                    const double rows = s.error_on_rows(Scoring_context{&settings, &f.predictor, 0});
                    const double series = s.error_on_series(settings, 2);
                    // Over both calls the counter must move by exactly 1200 predictor rows plus
                    // the scored series rows.
                    EXPECT_EQ(settings.evaluations - before, 4 * 300 + scored_rows);
                    const double rows_expected = rows_reference(id, s, f.predictor.entries, settings);
                    const double series_expected = series_reference(id, s, settings.training_data, settings);
                    EXPECT_TRUE(same_bits(rows, rows_expected)) << "rows, id " << id << " solution " << i << ": " << rows
                                                                << " vs " << rows_expected;
                    EXPECT_TRUE(same_bits(series, series_expected)) << "series, id " << id << " solution " << i << ": "
                                                                    << series << " vs " << series_expected;
                    // Counts finite results: 5 targets, 8 solutions, 5 ids and 2 paths make 400
                    // per variant.
                    finite += std::isfinite(rows) + std::isfinite(series);
                }
            }
        }
        // Clean data must give mostly finite scores, or the comparison proves little.
        if (!v.dirty) {
            EXPECT_GT(finite, 150) << "history " << history;
        }
    }
}

TEST(ScoringPaths, TheOtherMetricsMatchTheirPerEntryAndPerPairReferencesBitForBit) {
    struct Variant {
        int history;
        bool dirty;
    };
    for (const Variant v : {Variant{0, false}, Variant{3, true}}) {
        Fixture f(v.history, v.dirty);
        Settings& settings = f.settings;
        // working_data is set because the criterion scale below reads its column statistics.
        settings.working_data = settings.training_data;
        const math::Data_set& training = settings.training_data;
        const std::int64_t scored_rows = training.series[0].row_count() - v.history + 37 - v.history;
        std::vector<Expression> shapes = targets();
        std::vector<Expression> args;
        for (int k = 0; k < arguments; ++k) args.push_back(x(k));
        shapes.push_back(node(op::EQUATION_EQUAL, {call(0, args), x(arguments)}));  // model = data
        int finite = 0;
        for (std::size_t t = 0; t < shapes.size(); ++t) {
            settings.target = shapes[t];
            // Only the last shape puts the model on the left; normalised_reference is told which
            // side holds the data.
            const int data_side = t + 1 == shapes.size() ? 1 : 0;
            // The scale of the criteria: the target variable's interquartile range, or 1.
            double c = 1.0;
            // c stays 1 unless the left side is a variable; then it is the interquartile range of
            // y, or its standard deviation when that range is below 1e-9.
            if (settings.target.children[0].op.id == op::VARIABLE) {
                const math::Statistics& st = settings.working_data.column_statistics[static_cast<std::size_t>(arguments)];
                c = st.iqr < 1e-9 ? st.std_dev : st.iqr;
            }
            const double n = static_cast<double>(training.total_rows());
            for (std::size_t i = 0; i < f.solutions.size(); ++i) {
                const Solution& s = f.solutions[i];
                const auto entry = entry_lanes(s, f.predictor.entries, settings);
                const auto pair = pair_lanes(s, training, settings);
                // p, the parameter count given to the criteria, is the solution's node count plus
                // one.
                const double p = s.node_count(settings) + 1.0;
                struct Case {
                    int id;
                    double rows, series;
                };
                const Case cases[] = {
                    {2, normalised_reference(entry, data_side), normalised_reference(pair, data_side)},
                    {3, correlation_reference(entry, false), correlation_reference(pair, false)},
                    {6, median_reference(entry), median_reference(pair)},
                    {7, interquartile_reference(entry), interquartile_reference(pair)},
                    {9, correlation_reference(entry, true), correlation_reference(pair, true)},
                    {14, criterion_reference(entry, true, c, p, n), criterion_reference(pair, true, c, p, n)},
                    {15, criterion_reference(entry, false, c, p, n), criterion_reference(pair, false, c, p, n)},
                    {11, crossing_reference(pair), crossing_reference(pair)},
                    {12, excursion_reference(pair, 20, 0.05, 1.0, 1.0), excursion_reference(pair, 20, 0.05, 1.0, 1.0)},
                    {13, crossing2_reference(pair), crossing2_reference(pair)},
                };
                for (const Case& k : cases) {
                    settings.metric = k.id;
                    const std::int64_t before = settings.evaluations;
                    const double rows = s.error_on_rows(Scoring_context{&settings, &f.predictor, 0});
                    const std::int64_t rows_count = settings.evaluations - before;
                    const double series = s.error_on_series(settings, 2);
                    // Ids 11 to 13 score the whole series even on the row path, so they count
                    // scored_rows rather than 1200, and their row expectation is the pair-based
                    // one.
                    const bool whole = k.id >= 11 && k.id <= 13;
                    EXPECT_EQ(rows_count, whole ? scored_rows : 4 * 300) << k.id;
                    EXPECT_EQ(settings.evaluations - before - rows_count, scored_rows) << k.id;
                    EXPECT_TRUE(same_bits(rows, k.rows))
                        << "rows, id " << k.id << " target " << t << " solution " << i << ": " << rows << " vs " << k.rows;
                    EXPECT_TRUE(same_bits(series, k.series)) << "series, id " << k.id << " target " << t << " solution "
                                                             << i << ": " << series << " vs " << k.series;
                    finite += std::isfinite(rows) + std::isfinite(series);
                }
            }
        }
        if (!v.dirty) {
            // 6 shapes, 8 solutions, 10 ids and 2 paths make 960 scores per variant; on clean data
            // more than 500 must be finite.
            EXPECT_GT(finite, 500);
        }
    }
}

TEST(ScoringPaths, ExcursionParametersComeFromTheKeyTree) {
    Fixture f(0);
    Settings& settings = f.settings;
    settings.metric = 12;
    settings.options.put("metrics.excursion_error.min_duration", "3");
    settings.options.put("metrics.excursion_error.switch_penalty", "0.2");
    // The spaces around the number must be tolerated, since the expected value uses 1.5.
    settings.options.put("metrics.excursion_error.up_weight", " 1.5 ");
    settings.options.put("metrics.excursion_error.down_weight", "0.5");
    for (const Expression& target : targets()) {
        settings.target = target;
        for (const Solution& s : f.solutions) {
            const double expected = excursion_reference(pair_lanes(s, settings.training_data, settings), 3, 0.2, 1.5, 0.5);
            EXPECT_TRUE(same_bits(s.error_on_series(settings, 0), expected));
            // Under id 12 the row path gives the same whole-series value as error_on_series.
            EXPECT_TRUE(same_bits(s.error_on_rows(Scoring_context{&settings, &f.predictor, 0}), expected));
        }
    }
}

TEST(ScoringPaths, EightThreadsShareOneSettingsRecord) {
    Fixture f(2);
    f.settings.metric = 0;
    const Settings& settings = f.settings;
    std::vector<double> rows_expected, fitness_expected;
    for (const Solution& s : f.solutions) {
        // Expected values come from a single thread first, before the counter baseline is taken.
        rows_expected.push_back(s.error_on_rows(Scoring_context{&settings, &f.predictor, 0}));
        fitness_expected.push_back(s.fitness(settings, 0).error);
    }
    // Per solution and round: 1200 row evaluations for error_on_rows, and for fitness the
    // validation rows of series 0 after history 2 plus 35 of series 1's 37.
    const std::int64_t per_round = 4 * 300 + (settings.validation_data.series[0].row_count() - 2) + 35;
    const std::int64_t before = settings.evaluations;

    constexpr int threads = 8, rounds = 3;
    std::atomic<int> mismatches{0};
    auto work = [&](int t) {
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < f.solutions.size(); ++i) {
                // Each thread starts at a different solution, so the threads score different
                // solutions at the same time; k indexes that solution's expectation.
                const Solution& s = f.solutions[(i + static_cast<std::size_t>(t)) % f.solutions.size()];
                const std::size_t k = (i + static_cast<std::size_t>(t)) % f.solutions.size();
                if (!same_bits(s.error_on_rows(Scoring_context{&settings, &f.predictor, 0}), rows_expected[k])) ++mismatches;
                if (!same_bits(s.fitness(settings, 0).error, fitness_expected[k])) ++mismatches;
            }
    };
    // Watchdog: a hang fails the test instead of the whole run.
    auto all = std::async(std::launch::async, [&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
        for (auto& t : pool) t.join();
    });
    if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "scoring threads did not finish";
        // _Exit ends the process at once: the stuck threads still use f and cannot be joined, and
        // the future's destructor would wait for them.
        std::_Exit(1);
    }
    EXPECT_EQ(mismatches.load(), 0);
    // The shared counter must hold every evaluation of every thread, with none lost.
    EXPECT_EQ(settings.evaluations - before,
              per_round * threads * rounds * static_cast<std::int64_t>(f.solutions.size()));
}
