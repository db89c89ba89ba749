// Random draws of operators and values, and cache-key printing of small trees.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"

namespace {

// Binds eight variables named x0 to x7, each to the column index of the same number, and so gives
// the draws below a non-empty variable pool.
math::Context search_context() {
    math::Context ctx;
    for (int i = 0; i < 8; ++i) ctx.add_variable("x" + std::to_string(i), i);
    return ctx;
}

void BM_RandomOp(benchmark::State& state) {
    const math::Context ctx = search_context();
    math::Rand48 g(1);
    // The bound 3 is the largest value that grow below ever passes to random_op.
    for (auto _ : state) benchmark::DoNotOptimize(ctx.random_op(3, g));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomOp);

void BM_RandomOpId(benchmark::State& state) {
    const math::Context ctx = search_context();
    math::Rand48 g(1);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.random_op_id(5, g));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomOpId);

void BM_RandomValue(benchmark::State& state) {
    const math::Context ctx = search_context();
    math::Rand48 g(1);
    math::Op o;
    for (auto _ : state) {
        // The same Op is rewritten on each iteration, so only the draw is timed and no
        // construction.
        ctx.random_value(o, math::op::CONSTANT, g);
        benchmark::DoNotOptimize(o);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomValue);

// Random trees of exactly 20 nodes from the search's own draws.
math::Expression grow(const math::Context& ctx, math::Rand48& g, int& budget) {
    // The budget is shared by reference across siblings, so a left child's nodes are spent before
    // its right sibling draws.
    --budget;
    // The bound is the remaining budget clamped to the range 0 to 3: entering with 20 leaves 19
    // and bound 3, entering with 2 leaves 1 and bound 1, entering with 1 leaves 0 and bound 0.
    const int bound = budget >= 3 ? 3 : (budget > 0 ? budget : 0);
    const math::Op o = ctx.random_op(bound, g);
    math::Expression e(o);
    for (int k = 0; k < math::op::arity(o.id); ++k) e.children.push_back(grow(ctx, g, budget));
    return e;
}

void BM_PrintKey20Nodes(benchmark::State& state) {
    const math::Context ctx = search_context();
    math::Rand48 g(3);
    std::vector<math::Expression> trees;
    while (trees.size() < 64) {
        int budget = 20;
        math::Expression t = grow(ctx, g, budget);
        // Draws whose node count is not 20 are dropped, and the loop keeps drawing until 64 trees
        // are kept.
        if (t.node_count() == 20) trees.push_back(std::move(t));
    }
    std::size_t i = 0;
    std::string key;
    for (auto _ : state) {
        key.clear();
        // Clearing the key keeps its capacity, so after the first passes the timed work is the
        // printing and not allocation.
        trees[i++ % trees.size()].print(key, ctx, "%.15g", false);
        benchmark::DoNotOptimize(key.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintKey20Nodes);

}  // namespace
