// Reading long solution texts: compaction of the encoded code and the whole reader, at 10^3 to
// 10^5 instructions.
#include <benchmark/benchmark.h>

#include <string>

#include "math/model/context.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace {

math::Context variables() {
    math::Context ctx;
    for (const char* name : {"x", "y", "z"}) ctx.add_variable(name, ctx.variable_count);
    return ctx;
}

// One equation over x, y and z with the default code length.
evo::Settings one_equation() {
    evo::Settings s;
    s.context = variables();
    s.context.equation_count = 1;
    s.context.equation_contexts.assign(1, variables());
    s.function_options.resize(1);
    return s;
}

// A sum of terms drawn in turn from 104 distinct ones, so that most subtrees repeat, written
// as sums of sums that keep the tree shallow; its code holds about `instructions` instructions.
std::string long_text(int instructions) {
    static const char* const bases[] = {"1.5*sin(x)", "2*cos(y)",   "x*y",       "exp(z)/3",
                                        "sqrt(x+y)",  "0.25*z",     "log(y)*x",  "sin(x)*cos(z)"};
    const int terms = instructions / 6 + 1;
    int group = 1;
    while (group * group < terms) ++group;
    std::string text = "add(";
    for (int i = 0; i < terms; ++i) {
        if (i % group == 0) text += i ? "), add(" : "add(";
        else text += ", ";
        text += bases[i % 8];
        text += "*" + std::to_string(i % 13 + 1);
    }
    text += "))";
    return text;
}

math::Bytecode encoded(int instructions) {
    math::Expression tree;
    math::parse_expression(long_text(instructions), variables(), tree);
    math::Bytecode code;
    code.encode(tree);
    return code;
}

void BM_Compact(benchmark::State& state) {
    const math::Bytecode code = encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        math::Bytecode c = code;
        state.ResumeTiming();
        c.compact();
        benchmark::DoNotOptimize(c.ops.data());
    }
    state.counters["instructions"] = code.size();
    state.SetItemsProcessed(state.iterations() * code.size());
}
BENCHMARK(BM_Compact)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseText(benchmark::State& state) {
    const evo::Settings settings = one_equation();
    const std::string text = "f = " + long_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        evo::Solution sol;
        benchmark::DoNotOptimize(sol.parse_text(text, settings));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
