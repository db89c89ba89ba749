// Encoding, compaction and complexity walks of random register codes, and padding a six-
// instruction code to 32, 1,000 and 10,000 instructions (the largest solution_ops): one
// insertion at a time, and from the final positions (what the search uses above a few
// insertions).
#include <benchmark/benchmark.h>

#include "math/model/code_padding.hpp"
#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace {
// Each call stops at depth 0, or early with chance 0.25. A leaf is equally likely to be variable 0
// to 3 or a whole-number constant 0 to 4. An inner node is binary with chance 0.7, drawing two
// subtrees one level shallower; otherwise it is unary with one subtree. A depth-6 tree therefore
// has no more than seven levels.
math::Expression random_tree(math::Rand48& g, int depth) {
    using namespace math;
    if (depth == 0 || g.uniform01() < 0.25) {
        return g.uniform01() < 0.5 ? Expression(Op::var(static_cast<int>(g.uniform_index(4))))
                                   : Expression(Op::constant(static_cast<double>(g.uniform_index(5))));
    }
    static const op::OP_ID binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    static const op::OP_ID unary[] = {op::SIN, op::EXP, op::LOG, op::SQRT};
    if (g.uniform01() < 0.7)
        return Expression(Op(binary[g.uniform_index(4)]), {random_tree(g, depth - 1), random_tree(g, depth - 1)});
    return Expression(Op(unary[g.uniform_index(4)]), {random_tree(g, depth - 1)});
}

// The seed is fixed at 7, so every benchmark that calls this times the same corpus of count codes.
std::vector<math::Bytecode> random_codes(int count, int length) {
    math::Rand48 g(7);
    std::vector<math::Bytecode> out;
    while (static_cast<int>(out.size()) < count) {
        math::Bytecode c;
        c.encode(random_tree(g, 6));
        // Codes longer than length are dropped and a new tree is drawn. The loop therefore relies
        // on trees that encode short enough.
        if (c.size() > length) continue;
        while (c.size() < length) c.ops.insert(c.ops.begin(), math::RegisterOp(math::Op::constant(1.0)));
        // Re-encode so that arguments stay valid after the filler was put in front.
        math::Expression t = math::Expression::from_bytecode(c);
        math::Bytecode padded;
        for (int i = 0; i < length; ++i) padded.ops.push_back(math::RegisterOp(math::Op::constant(1.0)));
        padded.ops.resize(static_cast<std::size_t>(length - c.size()));
        padded.encode(t);
        // Only codes that come out at exactly length instructions are kept; any other size means
        // another draw.
        if (padded.size() == length) out.push_back(padded);
    }
    return out;
}

void BM_EncodeAndCompact(benchmark::State& state) {
    auto codes = random_codes(256, 32);
    // The trees are decoded once, outside the timing, so each iteration times only encode plus
    // compact.
    std::vector<math::Expression> trees;
    for (auto& c : codes) trees.push_back(math::Expression::from_bytecode(c));
    std::size_t i = 0;
    for (auto _ : state) {
        math::Bytecode c;
        // The modulo cycles through the 256 trees, so consecutive iterations do not reuse one warm
        // tree.
        c.encode(trees[i++ % trees.size()]);
        c.compact();
        benchmark::DoNotOptimize(c.ops.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndCompact);

void BM_DecodedSize(benchmark::State& state) {
    auto codes = random_codes(256, 32);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& c = codes[i++ % codes.size()];
        // The query is made for the last instruction of each 32-instruction code.
        benchmark::DoNotOptimize(c.decoded_size(c.size() - 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodedSize);

void BM_BytecodeComplexity(benchmark::State& state) {
    auto codes = random_codes(256, 32);
    // The context has no variables added.
    const math::Context ctx;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ctx.bytecode_complexity(codes[i++ % codes.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BytecodeComplexity);

template <bool literal>
void BM_Pad(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    math::Context ctx;
    // Variables 0 and 1 in the start code get the names x and y here.
    ctx.add_variable("x", 0);
    ctx.add_variable("y", 1);
    math::Bytecode start;
    // The start code encodes (x0 * x1) + sin(x1).
    start.encode(math::Expression(math::Op(math::op::ADD),
                                  {math::Expression(math::Op(math::op::MULTIPLY),
                                                    {math::Expression(math::Op::var(0)), math::Expression(math::Op::var(1))}),
                                   math::Expression(math::Op(math::op::SIN), {math::Expression(math::Op::var(1))})}));
    // The generator is seeded once, outside the loop, so each iteration draws different
    // insertions. The code is copied from start every time, so each run pads from the same six
    // instructions.
    math::Rand48 g(3);
    for (auto _ : state) {
        math::Bytecode code = start;
        if (literal) math::pad_by_insertion(code, length, g, ctx);
        else math::pad_by_final_positions(code, length, g, ctx);
        benchmark::DoNotOptimize(code.ops.data());
    }
}
void BM_PadByInsertion(benchmark::State& state) { BM_Pad<true>(state); }
void BM_PadByFinalPositions(benchmark::State& state) { BM_Pad<false>(state); }
// Each form is timed at 32, 1,000 and 10,000 instructions, reported in microseconds.
BENCHMARK(BM_PadByInsertion)->Arg(32)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PadByFinalPositions)->Arg(32)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
}  // namespace
