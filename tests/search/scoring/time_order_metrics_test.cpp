// The metrics that read the two sides as signals in time order: the threshold-crossing errors
// and the excursion error. Their predictor kernels score the whole training data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// Child 0 = y (the data), child 1 = x0 through f0(x0) = x0; one series per pair of vectors.
Settings signals(const std::vector<std::pair<std::vector<double>, std::vector<double>>>& series, int history = 0) {
    std::vector<Series_spec> specs;
    for (const auto& s : series)
        specs.push_back({static_cast<int>(s.first.size()),
                         [=](int r, int j) { return (j == 0 ? s.second : s.first)[static_cast<std::size_t>(r)]; },
                         {}});
    return make_settings(1, specs, history);
}

// Ones at the given positions of n lanes, zeros elsewhere.
std::vector<double> on_at(int n, int from, int to) {
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    for (int i = from; i <= to; ++i) v[static_cast<std::size_t>(i)] = 1.0;
    return v;
}

std::vector<double> rising(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

const Solution identity = solution_of({x(0)});

// The value on whole series, checked to be the predictor kernel's for two predictors.
double whole_and_rows(int id, const Settings& settings) {
    const double series = series_error_of(id, identity, settings);
    EXPECT_TRUE(same_bits(series, rows_error_of(id, identity, settings, Predictor())));
    EXPECT_TRUE(same_bits(series, rows_error_of(id, identity, settings, predictor_of({1, 0, 2, 1}))));
    return series;
}

}  // namespace

TEST(ThresholdCrossingError, EdgeDistancesPerLanePlusAThousandthOfTheMse) {
    struct Case {
        const char* name;
        std::vector<double> a, b;
        double distance;
    };
    const std::vector<Case> cases = {
        {"same edges", on_at(10, 2, 4), on_at(10, 2, 4), 0.0},
        {"A 2-4, B 3-6", on_at(10, 2, 4), on_at(10, 3, 6), 1.0 + 2.0},
        {"a pulse of A alone", on_at(10, 2, 3), on_at(10, 0, -1), 2.0},
        {"still open at the end", on_at(10, 7, 9), on_at(10, 8, 9), 1.0},
        // B's rise at 3 closes the event opened by A at 2: |2 - 3| = 1, both rises then at 3. B
        // falls at 6 while A stays on; the event closes after the last lane at 10 with A on, so
        // fall A = 10 while fall B stays 6, and only |3 - 3| = 0 is added: the falls count only
        // when A is off at the close.
        {"closes at the end with A on, B fallen", on_at(10, 2, 9), on_at(10, 3, 5), 1.0},
        // The mirror: A falls at 6 and B is still on at the end, so A is off at the close and the
        // falls add |6 - 10| = 4 to the 1 of the first close.
        {"closes at the end with A fallen, B on", on_at(10, 3, 5), on_at(10, 2, 9), 1.0 + 4.0},
    };
    for (const Case& c : cases) {
        double mse = 0.0;
        for (std::size_t i = 0; i < c.a.size(); ++i) mse += (c.a[i] - c.b[i]) * (c.a[i] - c.b[i]);
        mse /= 10.0;
        EXPECT_DOUBLE_EQ(whole_and_rows(11, signals({{c.a, c.b}})), c.distance / 10.0 + 0.001 * mse) << c.name;
    }
    // No lanes: 0 / 0.
    EXPECT_EQ(whole_and_rows(11, signals({{{1, 1}, {0, 0}}}, 2)), inf);
    // A NaN model value is off, but its squared error is +inf.
    EXPECT_EQ(whole_and_rows(11, signals({{on_at(4, 1, 2), {0, NaN, 1, 0}}})), inf);
    // The state carries over from one series to the next: A on at the end of the first and
    // the start of the second is one episode.
    EXPECT_DOUBLE_EQ(whole_and_rows(11, signals({{on_at(4, 2, 3), on_at(4, 0, -1)}, {on_at(4, 0, 1), on_at(4, 0, -1)}})),
                     4.0 / 8.0 + 0.001 * 4.0 / 8.0);
}

TEST(ThresholdCrossingError2, ShareOfTheRiseCollected) {
    const std::vector<double> on(10, 1.0), off(10, 0.0);
    EXPECT_EQ(whole_and_rows(13, signals({{rising(10), on}})), -1.0);
    EXPECT_TRUE(same_bits(whole_and_rows(13, signals({{rising(10), off}})), -0.0));
    // Rises 1 each; on from lane 3 to 6 (entered at lane 2's level, left at lane 6's).
    EXPECT_DOUBLE_EQ(whole_and_rows(13, signals({{rising(10), on_at(10, 3, 6)}})), -4.0 / 9.0);
    EXPECT_EQ(whole_and_rows(13, signals({{std::vector<double>(10, 2.0), on}})), inf);  // no rise: G = Q = 0
    EXPECT_EQ(whole_and_rows(13, signals({{{1, 2, NaN, 3}, on_at(4, 0, 3)}})), inf);
}

TEST(ExcursionError, DefaultsPenaltiesAndTheKeyTree) {
    const std::vector<double> on30(30, 1.0);
    // Defaults: on from the second lane for free; 9 lanes since then is not above 20.
    EXPECT_EQ(whole_and_rows(12, signals({{rising(10), std::vector<double>(10, 1.0)}})), -1.0);
    // 29 lanes is above 20: the last state earns the refund 0.9 x 0.05.
    EXPECT_DOUBLE_EQ(whole_and_rows(12, signals({{rising(30), on30}})), -(29.0 + 0.9 * 0.05) / 29.0);
    // A switch that flips at every lane pays 0.05 for every change after the first, with no
    // refund; the level rises 1 per lane, gained while on and lost while off, and the last
    // state (on) settles at the end.
    std::vector<double> flip;
    for (int i = 0; i < 10; ++i) flip.push_back(i % 2);
    EXPECT_DOUBLE_EQ(whole_and_rows(12, signals({{rising(10), flip}})), -(1.0 - 8 * 0.05) / 9.0);

    struct Key_case {
        std::string min_duration;
        double expected;
    };
    const double refunded = -(9.0 + 0.9 * 0.05) / 9.0;
    for (const Key_case& k : std::vector<Key_case>{{"7", refunded}, {" 7 ", refunded}, {"7.5", -1.0}, {"20.5", -1.0},
                                                   {"seven", -1.0}, {"", -1.0}}) {
        Settings settings = signals({{rising(10), std::vector<double>(10, 1.0)}});
        settings.options.put("metrics.excursion_error.min_duration", k.min_duration);
        settings.options.put("metrics.excursion_error.switch_penalty", "x");
        EXPECT_DOUBLE_EQ(whole_and_rows(12, settings), k.expected) << '"' << k.min_duration << '"';
    }
}

TEST(ExcursionError, FixedParametersReproduceTheSecondThresholdCrossingError) {
    math::Rand48 g(9);
    std::vector<std::pair<std::vector<double>, std::vector<double>>> series;
    for (int length : {31, 8, 1, 16}) {
        std::vector<double> level, switch_values;
        double v = 0.0;
        for (int i = 0; i < length; ++i) {
            v += g.uniform01() - 0.45;
            level.push_back(v);
            switch_values.push_back(g.uniform01() < 0.4 ? 0.2 : 0.9);
        }
        series.push_back({level, switch_values});
    }
    for (int history : {0, 1}) {
        Settings settings = signals(series, history);
        const double second = whole_and_rows(13, settings);
        ASSERT_TRUE(std::isfinite(second));
        settings.options.put("metrics.excursion_error.min_duration", "0");
        settings.options.put("metrics.excursion_error.switch_penalty", "0");
        settings.options.put("metrics.excursion_error.up_weight", "1");
        settings.options.put("metrics.excursion_error.down_weight", "0");
        EXPECT_TRUE(same_bits(whole_and_rows(12, settings), second));
    }
}
