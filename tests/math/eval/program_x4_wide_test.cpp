// The four-row program on every vector set this processor has, each forced in turn, against
// the baseline set: the same bits in every lane, NaN signs and payloads included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/instruction_set.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double inf = std::numeric_limits<double>::infinity();

double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Values where the widths could part: NaNs of both signs and with a payload (the first
// operand's must win), signalling NaNs (quieted as they are read), signed zeros, infinities,
// subnormals of both precisions, values beyond the float range, and arguments past the sine's
// reduction range.
const std::vector<double> specials = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 3.0, 0.1, 1e-3, 1e39, -1e39, 1e-42, -1e-42,
                                      1e-310, inf, -inf, 100.0, -70.0, 88.7, -103.5, 1e5,
                                      from_bits(0x7ff8000000000000ull), from_bits(0xfff8000000000000ull),
                                      from_bits(0x7ffc000000000000ull), from_bits(0xfffa000000000000ull),
                                      from_bits(0x7ff0000000000001ull), from_bits(0xfff40000a0000000ull)};

std::vector<Instruction_set> wide_sets() {
    std::vector<Instruction_set> sets;
    for (Instruction_set s : {Instruction_set::avx2, Instruction_set::avx512})
        if (static_cast<int>(s) <= static_cast<int>(detected_instruction_set())) sets.push_back(s);
    return sets;
}

std::vector<double> random_column(Rand48& g, int rows) {
    std::vector<double> v;
    for (int r = 0; r < rows; ++r)
        v.push_back(g.uniform01() < 0.35 ? specials[g.uniform_index(static_cast<std::uint32_t>(specials.size()))]
                                         : (g.uniform01() - 0.5) * 12.0);
    return v;
}

// Every pointwise operator of up to three arguments, data-free or not, now and then an n-ary
// fold, an equation call, a column window or a statistic.
Expression random_tree(Rand48& g, int depth, int equations) {
    const double u = g.uniform01();
    if (depth == 0 || u < 0.2) {
        if (g.uniform01() < 0.5) return x(static_cast<int>(g.uniform_index(3)));
        if (g.uniform01() < 0.8) return c(specials[g.uniform_index(static_cast<std::uint32_t>(specials.size()))]);
        return Expression(Op::integer_constant(static_cast<int>(g.uniform_index(7)) - 3));
    }
    if (u < 0.25 && equations > 0) {
        Expression a = random_tree(g, depth - 1, equations);
        Expression b = random_tree(g, depth - 1, equations);
        return call(static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(equations))), {std::move(a), std::move(b)});
    }
    if (u < 0.28) return with_n(op::SMA_COLUMN, static_cast<int>(g.uniform_index(4)), {}, static_cast<int>(g.uniform_index(3)));
    if (u < 0.3) return node(op::MEAN, {x(static_cast<int>(g.uniform_index(3)))});
    int id;
    do id = static_cast<int>(g.uniform_index(op::OP_COUNT));
    while (!op::is_pointwise(id) || op::arity(id) < 1 || op::arity(id) > 3 || id == op::CALL ||
           op::is_column_window(id));
    std::vector<Expression> kids;
    const int k = op::arity(id) + (op::arity(id) == 2 && g.uniform01() < 0.1);
    for (int j = 0; j < k; ++j) kids.push_back(random_tree(g, depth - 1, equations));
    return node(id, std::move(kids));
}

struct Fixture {
    Data_set data;
    Context context;
    evo::Solution solution;

    void add_series(std::vector<std::vector<double>> columns) {
        Data_series s;
        for (const auto& col : columns) {
            kx::aligned_vector<double, 64, 1> v(col.begin(), col.end());
            s.columns.add_column(std::move(v));
        }
        data.series.push_back(std::move(s));
    }
    void set_variables(int n) {
        for (int j = 0; j < n; ++j) context.add_variable("x" + std::to_string(j), j);
        context.history_rows = 4;
    }
    void add_equation(const Expression& tree) {
        solution.equations.push_back(equation(tree));
        Context sub = context;
        sub.variable_count = 2;
        context.equation_contexts.push_back(sub);
        context.equation_count = static_cast<int>(context.equation_contexts.size());
    }
};

// The program's lanes under one vector set.
std::vector<Lanes_x4> run_under(Instruction_set set, Program_x4& program, const Data_set& data,
                                const evo::Predictor& p) {
    Instruction_set_override force(set);
    std::vector<Lanes_x4> out(p.size());
    program.run(data, p, out.data());
    return out;
}

TEST(WideFourRowProgram, EveryVectorSetGivesTheBaselineBits) {
    Rand48 g(4242);
    Fixture f;
    f.add_series({random_column(g, 40), random_column(g, 40), random_column(g, 40)});
    f.add_series({random_column(g, 7), random_column(g, 7), random_column(g, 7)});
    f.set_variables(3);
    for (int eq = 0; eq < 2; ++eq) {
        Expression body = random_tree(g, 4, eq);
        while (!has_enough_children(body)) body = random_tree(g, 4, eq);
        f.add_equation(body);
    }
    const std::vector<Instruction_set> sets = wide_sets();
    Program_x4 program;
    int compared = 0;
    for (int t = 0; t < 300; ++t) {
        // Entry counts on both sides of every width, on both series, on a series the data set
        // lacks, and at rows the series lacks.
        evo::Predictor p;
        // Every 25th predictor is long enough to run in blocks, with a short last one.
        const int entries = t % 25 == 0 ? 150 : 1 + t % 11;
        for (int e = 0; e < entries; ++e) {
            evo::Predictor_entry entry;
            entry.series = g.uniform01() < 0.1 ? 5 : static_cast<std::int32_t>(g.uniform01() < 0.7 ? 0 : 1);
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(46)) - 3;
            p.entries.push_back(entry);
        }
        const Expression e = random_tree(g, 5, 2);
        program.compile(e, f.context, f.solution);
        const std::vector<Lanes_x4> want = run_under(Instruction_set::sse2, program, f.data, p);
        if (entries > 64)
            for (std::size_t k = 0; k < p.size(); ++k) {
                const evo::Predictor_entry& entry = p.entries[k];
                Row_ref_x4 ref;
                ref.series = static_cast<std::size_t>(entry.series) < f.data.series.size()
                                 ? &f.data.series[static_cast<std::size_t>(entry.series)]
                                 : nullptr;
                std::copy(entry.rows.begin(), entry.rows.end(), ref.rows);
                Lanes_x4 one;
                e.evaluate_x4(one, f.data, entry.series, entry.rows.data(), ref, f.context, f.solution);
                ASSERT_EQ(std::memcmp(&one, &want[k], sizeof one), 0) << "tree " << t << ", entry " << k;
            }
        for (Instruction_set set : sets) {
            const std::vector<Lanes_x4> got = run_under(set, program, f.data, p);
            ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(Lanes_x4)), 0)
                << instruction_set_name(set) << ", tree " << t;
            compared += entries;
        }
    }
    if (sets.empty()) GTEST_SKIP() << "no wider vector set on this processor";
    EXPECT_GT(compared, 300 * 5);
}

// One compiled program run again and again on predictors of other lengths, on every set in
// turn: the constants written once and the registers sized for an earlier run must not leak
// into a later one.
TEST(WideFourRowProgram, ReusedProgramKeepsItsBitsAcrossLengthsAndSets) {
    Rand48 g(2718);
    Fixture f;
    f.add_series({random_column(g, 140), random_column(g, 140), random_column(g, 140)});
    f.add_series({random_column(g, 5), random_column(g, 5), random_column(g, 5)});
    f.set_variables(3);
    std::vector<Instruction_set> sets = wide_sets();
    sets.push_back(Instruction_set::sse2);
    Program_x4 program;
    for (int t = 0; t < 40; ++t) {
        const Expression e = random_tree(g, 5, 0);
        program.compile(e, f.context, f.solution);
        for (std::size_t length : {150u, 3u, 64u, 5u, 1u, 129u, 8u}) {
            evo::Predictor p;
            for (std::size_t k = 0; k < length; ++k) {
                evo::Predictor_entry entry;
                entry.series = static_cast<std::int32_t>(g.uniform_index(2));
                for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(143)) - 1;
                p.entries.push_back(entry);
            }
            const Instruction_set set = sets[g.uniform_index(static_cast<std::uint32_t>(sets.size()))];
            const std::vector<Lanes_x4> got = run_under(set, program, f.data, p);
            for (std::size_t k = 0; k < length; ++k) {
                const evo::Predictor_entry& entry = p.entries[k];
                Row_ref_x4 ref;
                ref.series = &f.data.series[static_cast<std::size_t>(entry.series)];
                std::copy(entry.rows.begin(), entry.rows.end(), ref.rows);
                Lanes_x4 want;
                e.evaluate_x4(want, f.data, entry.series, entry.rows.data(), ref, f.context, f.solution);
                ASSERT_EQ(std::memcmp(&got[k], &want, sizeof want), 0)
                    << instruction_set_name(set) << ", tree " << t << ", length " << length << ", entry " << k;
            }
        }
    }
}

// The vector functions on a sweep of float bit patterns: same polynomial, same order, same
// hand-over to the library functions, so the same bits at every width.
TEST(WideFourRowProgram, VectorFunctionsGiveTheSameBitsAtEveryWidth) {
    std::vector<double> column;
    for (std::uint64_t b = 0; b < (1ull << 32); b += 65521) {
        const auto u = static_cast<std::uint32_t>(b);
        float v;
        std::memcpy(&v, &u, sizeof v);
        column.push_back(static_cast<double>(v));
    }
    Fixture f;
    f.add_series({column});
    f.set_variables(1);
    evo::Predictor p;
    for (std::size_t r = 0; r + 4 <= column.size(); r += 4) {
        evo::Predictor_entry entry;
        for (int j = 0; j < 4; ++j) entry.rows[static_cast<std::size_t>(j)] = static_cast<int>(r) + j;
        p.entries.push_back(entry);
    }
    const std::vector<Instruction_set> sets = wide_sets();
    if (sets.empty()) GTEST_SKIP() << "no wider vector set on this processor";
    for (int id : {op::EXP, op::LOG, op::SIN, op::COS, op::LOGISTIC, op::GAUSS, op::SQRT}) {
        const Expression e = node(id, {x(0)});
        Program_x4 program(e, f.context, f.solution);
        const std::vector<Lanes_x4> want = run_under(Instruction_set::sse2, program, f.data, p);
        for (Instruction_set set : sets) {
            const std::vector<Lanes_x4> got = run_under(set, program, f.data, p);
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(Lanes_x4)), 0)
                    << instruction_set_name(set) << ", operator " << id << ", entry " << k << ": "
                    << got[k][0] << " vs " << want[k][0];
        }
    }
}

}  // namespace
