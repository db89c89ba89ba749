// Hashes per second of the table of solutions already seen: random 32-instruction solutions,
// and a doubling chain whose tree repeats its first instruction 2^31 times.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace {

// One equation of four variables over the default operators.
evo::Settings one_equation_settings(int solution_ops) {
    // The context holds four variables named x0 to x3 at indexes 0 to 3, and function_options is
    // sized to the single equation.
    evo::Settings s;
    s.solution_ops = solution_ops;
    math::Context ci;
    for (int v = 0; v < 4; ++v) ci.add_variable("x" + std::to_string(v), v);
    s.context.equation_contexts = {ci};
    s.context.equation_count = 1;
    s.function_options.resize(1);
    return s;
}

// The pool is built before timing, so only hash() is measured; i & 1023 wraps the index, e.g. i =
// 1025 reads pool[1].
void BM_HashRandomSolutions(benchmark::State& state) {
    const evo::Settings settings = one_equation_settings(32);
    math::Rand48 g(19);
    std::vector<evo::Solution> pool;
    for (int i = 0; i < 1024; ++i) pool.push_back(evo::make_random_solution(g, settings));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pool[i++ & 1023].hash());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashRandomSolutions);

void BM_HashDoublingChain(benchmark::State& state) {
    evo::Solution s;
    s.equations.resize(1);
    auto& ops = s.equations[0].code.ops;
    ops.emplace_back(math::Op::var(0));
    // Instruction k adds instruction k - 1 to itself, so the expanded tree doubles at each step:
    // instruction 31 stands for a sum tree of 2^31 leaves, every one var(0), while the code has
    // only 32 instructions.
    for (int k = 1; k < 32; ++k) ops.emplace_back(math::Op(math::op::ADD), k - 1, k - 1);
    // The used marks are recomputed from the edited ops before any hash is taken.
    s.equations[0].update_used();
    for (auto _ : state) benchmark::DoNotOptimize(s.hash());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashDoublingChain);

// Only generation is timed here; g is not reset, so each iteration draws from where the previous
// one left off.
void BM_MakeRandomSolution(benchmark::State& state) {
    const evo::Settings settings = one_equation_settings(32);
    math::Rand48 g(19);
    for (auto _ : state) benchmark::DoNotOptimize(evo::make_random_solution(g, settings));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeRandomSolution);

}  // namespace
