// The solution population's own work in one generation, without scoring.
//
// Generation: add_new_members, vary and select on a population of 64 members (target 64) of
// random 32-instruction solutions, which grows to about 130 before selection, per selection
// scheme (island 0 gap, 1 count, 2 pruning). The scorer does no work (a draw from its own
// generator), mutation changes one constant, crossover and random solutions are the search's
// own. Select: the selection alone on 130 such members.
//
// Equals: Solution::equals calls per second on pairs of 32-instruction solutions, equal copies
// (the whole tree is compared) and different random solutions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/population/member_operations.hpp"
#include "search/population/population.hpp"
#include "search/population/selection.hpp"
#include "search/population/variation.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

constexpr int variables = 8;

evo::Settings make_settings() {
    evo::Settings s;
    s.solution_ops = 32;
    Rand48 g(11);
    Data_series series;
    for (int v = 0; v <= variables; ++v) {
        kx::aligned_vector<double, 64, 1> col(100);
        for (auto& x : col) x = g.uniform01() * 10.0 - 5.0;
        series.columns.add_column(std::move(col));
    }
    Data_set data;
    data.series.push_back(std::move(series));
    data.update_statistics();
    s.training_data = data;
    for (int v = 0; v <= variables; ++v) s.context.add_variable(v < variables ? "x" + std::to_string(v) : "y", v);
    Context sub = s.context;
    sub.variable_count = variables;
    sub.allowed_ops = {op::CONSTANT, op::VARIABLE, op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    s.context.equation_contexts.push_back(sub);
    s.context.equation_count = 1;
    s.function_options.resize(1);
    return s;
}

// The search's crossover and random solutions; a scorer and a mutation that cost nothing.
struct Workless_operations {
    Rand48* scores;
    double score(const evo::Solution&, const evo::Scoring_context&) const { return scores->uniform01(); }
    bool mutate(evo::Solution& s, double, Rand48& g, const evo::Scoring_context&) const {
        auto& ops = s.equations[0].code.ops;
        ops[g.uniform_index(static_cast<std::uint32_t>(ops.size()))].op.value += 1.0;
        return true;
    }
    void crossover(evo::Solution& s, const evo::Solution& partner, Rand48& g,
                   const evo::Scoring_context& context) const {
        evo::Member_operations<evo::Solution>::crossover(s, partner, g, context);
    }
    void randomize(evo::Solution& s, Rand48& g, const evo::Scoring_context& context) const {
        evo::Member_operations<evo::Solution>::randomize(s, g, context);
    }
};

// 130 random solutions with random scores and ages 0 to 16, as variation leaves a population of
// 65; and the 64 of them that selection leaves, where a generation starts.
struct Fixture {
    evo::Settings settings = make_settings();
    evo::Solution_population grown{64, 0.015, 0.7};
    evo::Solution_population start{64, 0.015, 0.7};
    Rand48 scores{3};

    Fixture() {
        Rand48 g(5);
        for (int i = 0; i < 130; ++i)
            grown.members.emplace_back(evo::make_random_solution(g, settings), scores.uniform01(), i % 17);
        grown.generation = 1;
        start = grown;
        start.truncate(64);
    }
    evo::Scoring_context context(int island) const { return {&settings, nullptr, island}; }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Times one operation on a fresh copy of a population; copying and freeing are not timed.
template <class Operation>
void run_on_copies(benchmark::State& state, const evo::Solution_population& source, Operation operation) {
    for (auto _ : state) {
        state.PauseTiming();
        evo::Solution_population p = source;
        state.ResumeTiming();
        operation(p);
        benchmark::DoNotOptimize(p.members.data());
        state.PauseTiming();
        p = evo::Solution_population(0, 0, 0);
        state.ResumeTiming();
    }
}

void BM_Generation(benchmark::State& state) {
    Fixture& f = fixture();
    const evo::Scoring_context context = f.context(static_cast<int>(state.range(0)));
    const Workless_operations operations{&f.scores};
    Rand48 g(7);
    run_on_copies(state, f.start, [&](evo::Solution_population& p) {
        evo::add_new_members_with(p, g, context, operations);
        evo::vary_with(p, g, context, operations);
        evo::select_members(p, context.island_index);
    });
}
BENCHMARK(BM_Generation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Select(benchmark::State& state) {
    Fixture& f = fixture();
    const int island = static_cast<int>(state.range(0));
    run_on_copies(state, f.grown, [&](evo::Solution_population& p) { evo::select_members(p, island); });
}
BENCHMARK(BM_Select)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Equals(benchmark::State& state) {
    Fixture& f = fixture();
    const bool equal = state.range(0) != 0;
    std::vector<evo::Solution> a, b;
    for (std::size_t i = 0; i < 64; ++i) {
        a.push_back(f.grown.members[i].genome);
        b.push_back(equal ? a.back() : f.grown.members[i + 64].genome);
    }
    std::size_t k = 0, matches = 0;
    for (auto _ : state) {
        matches += a[k].equals(b[k]);
        k = (k + 1) % a.size();
    }
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Equals)->Arg(1)->Arg(0);

}  // namespace
