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
    evo::Settings s;
    s.solution_ops = 32;
    s.predictor_samples = 32;
    Rand48 g(11);
    Data_series series;
    for (int v = 0; v <= variables; ++v) {
        kx::aligned_vector<double, 64, 1> col(static_cast<std::size_t>(rows));
        for (auto& x : col) x = g.uniform01() * 10.0 - 5.0;
        series.columns.add_column(std::move(col));
    }
    Data_set data;
    data.series.push_back(std::move(series));
    data.update_statistics();
    s.working_data = data;
    s.training_data = data;
    s.validation_data = data;
    for (int v = 0; v <= variables; ++v) s.context.add_variable(v < variables ? "x" + std::to_string(v) : "y", v);
    Context sub = s.context;
    sub.variable_count = variables;
    sub.allowed_ops = {op::CONSTANT, op::VARIABLE, op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    s.context.equation_contexts.push_back(sub);
    s.context.equation_count = 1;
    s.function_options.resize(1);
    Op f(op::CALL);
    f.index = 0;
    Expression call(f);
    for (int v = 0; v < variables; ++v) call.children.emplace_back(Op::var(v));
    s.target = Expression(Op(op::EQUATION_EQUAL), {Expression(Op::var(variables)), std::move(call)});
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
