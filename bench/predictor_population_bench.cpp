// Rates of the predictor and trainer operations of an island.
//
// Hill climb: hill-climb steps per second over 8 predictors of 8 entries against 8 trainers,
// metric 0, target y = f0(x0, ..., x7) on one training series of 1000 rows, random solutions of
// 32 instructions (+ - * /).
//
// Trainer update: the time of one update with 64 solution members, 8 predictors and 8
// trainers, on training series of the given rows (the added trainer is scored on all of them):
// 48 candidates x 6 predictors x 8 trainers row-subset evaluations.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/population/individual.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_population.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

constexpr int variables = 8;

evo::Settings make_settings(int rows) {
    evo::Settings s = bench::one_equation_settings_value(rows, variables);
    s.predictor_samples = 32;
    return s;
}

struct Island {
    evo::Settings settings;
    Rand48 g{5};
    evo::Trainer_population trainers;
    std::vector<evo::Individual<evo::Predictor>> predictors;
    std::vector<evo::Individual<evo::Solution>> members;

    explicit Island(int rows) : settings(make_settings(rows)) {
        trainers.target = 8;
        trainers.top_up(g, settings, 0);
        const evo::Predictor_context context{&settings, &trainers, 0};
        for (int i = 0; i < 8; ++i) {
            evo::Predictor p;
            p.randomize(g, context);
            const double score = p.score_against_trainers(context);
            predictors.emplace_back(std::move(p), score, i);
        }
        for (int i = 0; i < 64; ++i) {
            evo::Solution s = evo::make_random_solution(g, settings);
            const double score = s.error_on_series(settings, 0);
            members.emplace_back(std::move(s), score, i);
        }
    }
};

void BM_HillClimbStep(benchmark::State& state) {
    Island island(1000);
    const evo::Predictor_context context{&island.settings, &island.trainers, 0};
    for (auto _ : state)
        for (auto& p : island.predictors) benchmark::DoNotOptimize(p.score = p.genome.hill_climb_step(island.g, context));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(island.predictors.size()));
}

void BM_TrainerUpdate(benchmark::State& state) {
    Island island(static_cast<int>(state.range(0)));
    const evo::Trainer_population start = island.trainers;
    for (auto _ : state) {
        state.PauseTiming();
        island.trainers = start;
        state.ResumeTiming();
        island.trainers.update(island.members, island.predictors, island.settings, 0);
    }
}

}  // namespace

BENCHMARK(BM_HillClimbStep);
BENCHMARK(BM_TrainerUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
