#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_agreement.hpp"
#include "search/population/trainer_population.hpp"
#include "tests/search/population/population_fixture.hpp"

using namespace evo;
using namespace population_test;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Two series of 40 and 12 rows; five constant trainers 0, 2, 3, 5, 6.
struct Predictor_fixture {
    Settings settings = training_settings({40, 12});
    Trainer_population trainers = constant_trainers({0, 2, 3, 5, 6}, {2.5, 1.25, 1.0, 1.75, 2.25});
    Predictor_context context() const { return Predictor_context{&settings, &trainers, 0}; }
};

TEST(FitnessPredictor, RandomizeSizesAndDrawsEntries) {
    struct Case {
        std::vector<int> series_rows;
        int samples;
        std::uint32_t seed;
        std::vector<Entry> entries;
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        {{40, 12}, 32, 7, {{1, 5, 1, 3, 8}, {0, 3, 0, 28, 6}, {1, 3, 10, 6, 10}, {1, 5, 4, 0, 0}, {1, 1, 8, 9, 9},
                           {1, 8, 1, 2, 0}, {0, 11, 12, 32, 39}, {0, 23, 31, 13, 26}}, 228011222924809u},
        // 7 entries: the last differs, as its repeat of a row of entry 1 is redrawn.
        {{40, 12}, 30, 7, {{1, 5, 1, 3, 8}, {0, 3, 0, 28, 6}, {1, 3, 10, 6, 10}, {1, 5, 4, 0, 0}, {1, 1, 8, 9, 9},
                           {1, 8, 1, 2, 0}, {0, 11, 12, 21, 39}}, 153354143589138u},
        {{40, 12}, 3, 7, {}, 471822u},  // no entry, no draw
        // One series of 32 rows: 8 entries hold as many rows, so repeats stay (40 draws).
        {{32}, 32, 9, {{0, 15, 1, 23, 2}, {0, 10, 24, 30, 4}, {0, 12, 15, 10, 10}, {0, 19, 17, 10, 16},
                       {0, 27, 1, 22, 0}, {0, 0, 10, 1, 2}, {0, 10, 2, 11, 18}, {0, 18, 19, 16, 27}}, 163911851675446u},
        {{}, 32, 7, std::vector<Entry>(8, Entry{0, 0, 0, 0, 0}), 471822u},  // no series: zeros, no draw
    };
    for (const Case& c : cases) {
        const Settings settings = training_settings(c.series_rows, c.samples);
        Predictor p = predictor_of({{1, 1, 1, 1, 1}});
        math::Rand48 g(c.seed);
        p.randomize(g, Predictor_context{&settings, nullptr, 0});
        EXPECT_EQ(entries_of(p), c.entries) << c.samples << " samples";
        EXPECT_EQ(g.state(), c.state_after) << c.samples << " samples";
    }
    const Settings negative = training_settings({40}, -4);
    Predictor p;
    math::Rand48 g(1);
    EXPECT_THROW(p.randomize(g, Predictor_context{&negative, nullptr, 0}), std::length_error);
}

TEST(FitnessPredictor, DuplicateRowsAreRedrawnOnlyWhenTheSeriesHasMoreRowsThanThePredictor) {
    for (int rows : {32, 33}) {
        const Settings settings = training_settings({rows});
        Predictor p = predictor_of(std::vector<Entry>(8, Entry{0, 0, 0, 0, 0}));
        math::Rand48 g(4);
        const bool redrawn = p.redraw_duplicate_rows(g, Predictor_context{&settings, nullptr, 0});
        if (rows == 32) {
            EXPECT_FALSE(redrawn);
            EXPECT_EQ(entries_of(p), std::vector<Entry>(8, Entry{0, 0, 0, 0, 0}));
            EXPECT_EQ(g.state(), math::Rand48(4).state());
        } else {
            // Entry 0 keeps its repeats; each later slot equal to a row of an earlier entry is
            // redrawn, slots 3 to 0, and the redrawn value is compared from then on.
            EXPECT_TRUE(redrawn);
            const std::vector<Entry> expected = {{0, 0, 0, 0, 0},   {0, 24, 1, 18, 21}, {0, 28, 22, 26, 17},
                                                 {0, 7, 2, 7, 12},  {0, 9, 20, 15, 10}, {0, 6, 23, 4, 12},
                                                 {0, 3, 21, 16, 3}, {0, 29, 31, 17, 0}};
            EXPECT_EQ(entries_of(p), expected);
            EXPECT_EQ(g.state(), 152294171524380u);
        }
    }
}

TEST(FitnessPredictor, MutateGolden) {
    struct Case {
        std::uint32_t seed;
        double rate;
        std::vector<int> series_rows;
        std::vector<Entry> after;
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        {3, 0.5, {40, 12}, {{1, 4, 3, 4, 10}, {0, 24, 20, 10, 7}, {1, 1, 8, 11, 0}, {1, 3, 11, 4, 1},
                            {1, 3, 8, 3, 10}, {1, 3, 9, 3, 11}, {0, 5, 31, 12, 23}, {0, 25, 39, 0, 11}}, 166381524878256u},
        // One series: no entry is replaced, rows still move.
        {3, 0.5, {40}, {{0, 21, 10, 12, 35}, {0, 23, 20, 9, 7}, {0, 2, 26, 8, 22}, {0, 27, 31, 17, 30},
                        {0, 38, 0, 14, 38}, {0, 37, 25, 11, 37}, {0, 6, 5, 29, 32}, {0, 25, 39, 24, 28}}, 179081885039779u},
        {11, 1.0, {40, 12}, {{1, 4, 10, 1, 1}, {0, 31, 20, 35, 3}, {1, 10, 7, 3, 9}, {1, 7, 0, 6, 2},
                             {1, 3, 7, 4, 7}, {1, 1, 5, 11, 2}, {0, 16, 34, 26, 9}, {0, 21, 12, 27, 5}}, 67690024085367u},
    };
    for (const Case& c : cases) {
        const Settings settings = training_settings(c.series_rows);
        const Predictor_context context{&settings, nullptr, 0};
        Predictor p;
        math::Rand48 g(c.seed);
        p.randomize(g, context);
        EXPECT_TRUE(p.mutate(c.rate, g, context));
        EXPECT_EQ(entries_of(p), c.after) << "seed " << c.seed;
        EXPECT_EQ(g.state(), c.state_after) << "seed " << c.seed;
    }
}

TEST(FitnessPredictor, NoSeriesOrNoEntriesDrawNothing) {
    const Settings no_series = training_settings({});
    const Trainer_population trainers = constant_trainers({0, 2}, {1.0, 2.0});
    const Predictor_context context{&no_series, &trainers, 0};
    const std::vector<Entry> zeros(8, Entry{0, 0, 0, 0, 0});
    Predictor p = predictor_of(zeros);
    math::Rand48 g(2);
    EXPECT_FALSE(p.mutate(1.0, g, context));
    EXPECT_EQ(p.hill_climb_step(g, context), p.score_against_trainers(context));
    EXPECT_EQ(entries_of(p), zeros);
    EXPECT_EQ(g.state(), math::Rand48(2).state());

    Predictor_fixture f;
    Predictor empty;
    EXPECT_EQ(empty.hill_climb_step(g, f.context()), empty.score_against_trainers(f.context()));
    empty.crossover(predictor_of({{0, 1, 2, 3, 4}}), g, f.context());
    Predictor single = predictor_of({{0, 1, 2, 3, 4}});
    single.crossover(predictor_of({{1, 5, 5, 5, 5}}), g, f.context());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(entries_of(single), (std::vector<Entry>{{0, 1, 2, 3, 4}}));
    EXPECT_EQ(g.state(), math::Rand48(2).state());
}

TEST(FitnessPredictor, CrossoverCopiesTheShorterSideOfTheCut) {
    struct Case {
        std::uint32_t seed;  // gives the cut
        std::size_t other_size;
        std::vector<int> copied;
    };
    const std::vector<Case> cases = {
        {9, 8, {0, 1, 2}},     // cut 3
        {4, 8, {4, 5, 6, 7}},  // cut 4
        {4, 6, {4, 5}},        // a shorter other parent gives only what it has
    };
    Predictor_fixture f;
    for (const Case& c : cases) {
        std::vector<Entry> mine, theirs;
        for (int i = 0; i < 8; ++i) mine.push_back({0, i, i, i, i});
        for (std::size_t i = 0; i < c.other_size; ++i) theirs.push_back({1, 100, 0, 0, static_cast<int>(i)});
        Predictor p = predictor_of(mine);
        math::Rand48 g(c.seed), h(c.seed);
        p.crossover(predictor_of(theirs), g, f.context());
        std::vector<Entry> expected = mine;
        for (int i : c.copied) expected[static_cast<std::size_t>(i)] = theirs[static_cast<std::size_t>(i)];
        EXPECT_EQ(entries_of(p), expected) << "seed " << c.seed;
        h.next();
        EXPECT_EQ(g.state(), h.state());
    }
}

TEST(FitnessPredictor, HillClimbStepGolden) {
    // From one predictor (seed 5), steps with seeds 1, 2 and 3: one improves and is kept, two do
    // not and are undone. Scores are worked out from the trainers' exact errors.
    struct Case {
        std::uint32_t seed;
        double result;
        int entry, slot, row;  // the row after the step
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        {1, 0.10000054009323593, 4, 2, 36, 234980157041187u},
        {2, 0.2000005314395885, 3, 2, 39, 161359127849507u},  // to row 0, worse: undone
        {3, 0.2000005314395885, 1, 1, 3, 87738098657827u},   // to row 2, worse: undone
    };
    Predictor_fixture f;
    for (const Case& c : cases) {
        Predictor p;
        math::Rand48 start(5);
        p.randomize(start, f.context());
        const Predictor before = p;
        EXPECT_EQ(p.score_against_trainers(f.context()), 0.2000005314395885);
        math::Rand48 g(c.seed);
        EXPECT_EQ(p.hill_climb_step(g, f.context()), c.result) << "seed " << c.seed;
        std::vector<Entry> expected = entries_of(before);
        expected[static_cast<std::size_t>(c.entry)][static_cast<std::size_t>(1 + c.slot)] = c.row;
        EXPECT_EQ(entries_of(p), expected);
        EXPECT_EQ(g.state(), c.state_after);
    }
}

TEST(FitnessPredictor, HillClimbMovesWrapAtBothEnds) {
    // Every row of series 0 starts at one row; the trainers' stored scores are their errors
    // after the move, so the move scores exactly 0 and is kept.
    struct Case {
        int start_row;
        std::uint32_t seed;  // gives entry, slot and step
        int entry, slot, row;
        std::vector<double> scores;
        std::uint64_t state_after;
    };
    const std::vector<Case> cases = {
        {0, 4, 0, 1, 2, {3 / 32.0, 63 / 32.0, 93 / 32.0, 157 / 32.0, 189 / 32.0}, 14117069466147u},  // -2 from 0
        {39, 1, 4, 2, 1, {191 / 32.0, 127 / 32.0, 95 / 32.0, 31 / 32.0, 1 / 32.0}, 234980157041187u},  // +2 from R-1
    };
    for (const Case& c : cases) {
        Predictor_fixture f;
        f.trainers = constant_trainers({0, 2, 3, 5, 6}, c.scores);
        const std::vector<Entry> start(8, Entry{0, c.start_row, c.start_row, c.start_row, c.start_row});
        Predictor p = predictor_of(start);
        math::Rand48 g(c.seed);
        EXPECT_EQ(p.hill_climb_step(g, f.context()), 0.0);
        std::vector<Entry> expected = start;
        expected[static_cast<std::size_t>(c.entry)][static_cast<std::size_t>(1 + c.slot)] = c.row;
        EXPECT_EQ(entries_of(p), expected);
        EXPECT_EQ(g.state(), c.state_after);

        // With fewer than two trainers every score is +inf: the move is undone.
        f.trainers = constant_trainers({0}, {1.0});
        Predictor q = predictor_of(start);
        math::Rand48 h(c.seed);
        EXPECT_EQ(q.hill_climb_step(h, f.context()), inf);
        EXPECT_EQ(entries_of(q), start);
        EXPECT_EQ(h.state(), c.state_after);
    }
}

TEST(FitnessPredictor, AgreementScore) {
    struct Case {
        std::vector<double> errors, scores;
        double expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, inf},
        {{1.0}, {2.0}, inf},  // no pair to order
        {{1.0, 2.0}, {1.0, 2.0}, 0.0},
        {{2.0, 1.0}, {1.0, 2.0}, 1.0 + 0.001 * std::log(1.0 + 0.001 * std::log(2.0))},
        // A NaN error is not counted in the distance and disagrees with every pair.
        {{NaN, 1.0, 2.0}, {0.5, 1.0, 2.0}, 2.0 / 3.0},
        // An infinite score: its distance is left out, its pairs still compare.
        {{1.0, 2.0, 4.0}, {inf, 2.0, 3.0}, 2.0 / 3.0 + 0.001 * std::log(1.0 + 0.5 * (0.001 * std::log(2.0)))},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(trainer_agreement_score(c.errors.data(), c.scores.data(), c.errors.size()), c.expected);
}

}  // namespace
