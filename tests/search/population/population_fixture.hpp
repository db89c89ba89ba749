#pragma once
// Settings with a prepared training set for the predictor and trainer tests, and predictors
// written as rows of five integers (series, then rows of slots 0 to 3).

#include <array>
#include <vector>

#include "math/eval/predictor.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_population.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

namespace population_test {

using Entry = std::array<int, 5>;

// Target y = f0(x0); series s has the given rows, x0 = row and y = (5 row + 3 s) mod 7, so that
// the mean absolute error of a constant on 32 rows is exact in single precision.
inline evo::Settings training_settings(const std::vector<int>& rows, int predictor_samples = 32) {
    std::vector<scoring_test::Series_spec> series;
    for (std::size_t s = 0; s < rows.size(); ++s)
        series.push_back({rows[s], [s](int r, int j) { return j == 0 ? r : (r * 5 + static_cast<int>(s) * 3) % 7; }, {}});
    evo::Settings settings = scoring_test::make_settings(1, series);
    settings.working_data = settings.training_data;
    settings.predictor_samples = predictor_samples;
    settings.function_options.resize(1);
    return settings;
}

inline evo::Predictor predictor_of(const std::vector<Entry>& entries) {
    evo::Predictor p;
    for (const Entry& e : entries) p.entries.push_back({e[0], {{e[1], e[2], e[3], e[4]}}});
    return p;
}

inline std::vector<Entry> entries_of(const evo::Predictor& p) {
    std::vector<Entry> out;
    for (const evo::Predictor_entry& e : p.entries) out.push_back({e.series, e.rows[0], e.rows[1], e.rows[2], e.rows[3]});
    return out;
}

// Trainers whose solutions are the given constants, with the given stored scores.
inline evo::Trainer_population constant_trainers(const std::vector<double>& constants, const std::vector<double>& scores) {
    evo::Trainer_population t;
    for (std::size_t i = 0; i < constants.size(); ++i)
        t.trainers.emplace_back(scoring_test::solution_of({scoring_test::c(constants[i])}), scores[i], 0);
    t.target = static_cast<int>(constants.size());
    return t;
}

}  // namespace population_test
