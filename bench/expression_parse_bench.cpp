// Reading infix texts: typical 50-character expressions with and without the grammar set-up that
// every parse_expression call pays, and deeply nested texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"

namespace {

// Declares x0 through x7, which covers every variable the typical texts use, so each of them can
// resolve all its names.
math::Context search_context() {
    math::Context ctx;
    for (int i = 0; i < 8; ++i) ctx.add_variable("x" + std::to_string(i), i);
    return ctx;
}

// Solution-like texts of about 50 characters.
const std::vector<std::string>& typical_texts() {
    // A function-local static is built on the first call and then shared by every benchmark, so
    // the reference returned stays valid for the whole run.
    static const std::vector<std::string> texts = {
        "1.2345678901*x0 + 0.0123456789*x1*x2 - 3.141592654",
        "sin(x0*2.5) + cos(x1 - x2)/(1 + exp(-x3)) - 0.75",
        "delay(x4, 3)*0.5 + sma(x5*x6, 10) - sqrt(abs(x7))",
        "if(x0 < x1, x2^2, -x3) + log(1 + x4*x4) * 1.5e-3",
        "(x0 + x1)*(x2 - x3)/(x4 + 0.001) + tanh(x5) - x6!",
        "max(x0, x1) - min(x2, x3) + mod(x4, 7) * atan2(x5, x6)",
    };
    return texts;
}

void BM_ParseExpression(benchmark::State& state) {
    const math::Context ctx = search_context();
    const auto& texts = typical_texts();
    std::size_t i = 0;
    math::Expression out;
    // Before timing, any text whose parse does not return -1 (not read whole) makes the run fail,
    // so the loop never times a partial read.
    for (const std::string& t : texts)
        if (math::parse_expression(t, ctx, out) != -1) state.SkipWithError(("not read whole: " + t).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(math::parse_expression(texts[i], ctx, out));
        // Cycles through the texts: with six texts, iterations parse 0, 1, …, 5 and then start
        // again at 0.
        i = (i + 1) % texts.size();
    }
    // One item per iteration, so the reported rate is parses per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseExpression);

void BM_ParseWithOneGrammar(benchmark::State& state) {
    const math::Context ctx = search_context();
    // The grammar is built once, outside the loop, so the gap between this benchmark and
    // BM_ParseExpression is the per-call set-up.
    const math::Expression_grammar grammar(ctx);
    const auto& texts = typical_texts();
    std::size_t i = 0;
    math::Expression out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(grammar.parse(texts[i], out));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseWithOneGrammar);

void BM_GrammarSetUp(benchmark::State& state) {
    const math::Context ctx = search_context();
    for (auto _ : state) {
        // Built and destroyed on every iteration; passing its address to DoNotOptimize keeps the
        // construction from being dropped.
        math::Expression_grammar grammar(ctx);
        benchmark::DoNotOptimize(&grammar);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrammarSetUp);

// Nested texts whose alternatives would each re-read their arguments, up to the deepest nesting
// read: depth given by the argument.
void BM_NestedPowers(benchmark::State& state) {
    const math::Context ctx = search_context();
    std::string text = "x0";
    // Each pass wraps one more level: with argument 2 the text is "((x0^1)^1)".
    for (int i = 0; i < state.range(0); ++i) text = "(" + text + "^1)";
    math::Expression out;
    for (auto _ : state) benchmark::DoNotOptimize(math::parse_expression(text, ctx, out));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestedPowers)->Arg(10)->Arg(40)->Arg(math::max_parse_nesting - 1);

void BM_NestedSums(benchmark::State& state) {
    const math::Context ctx = search_context();
    std::string text = "x0";
    // With argument 1 the text is "add(x0, x1, x2)"; with 2 it is "add(add(x0, x1, x2), x1, x2)".
    for (int i = 0; i < state.range(0); ++i) text = "add(" + text + ", x1, x2)";
    math::Expression out;
    for (auto _ : state) benchmark::DoNotOptimize(math::parse_expression(text, ctx, out));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestedSums)->Arg(10)->Arg(40)->Arg(math::max_parse_nesting - 1);

}  // namespace
