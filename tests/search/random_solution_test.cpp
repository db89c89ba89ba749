#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

using namespace evo;
namespace op = math::op;

namespace {

// Settings of equations with the given variable counts, the default operators and these lengths.
Settings equations_with(std::vector<int> variables, int solution_ops) {
    Settings s;
    s.solution_ops = solution_ops;
    for (int count : variables) {
        math::Context ci;
        for (int v = 0; v < count; ++v) ci.add_variable("v" + std::to_string(v), v);
        s.context.equation_contexts.push_back(ci);
    }
    s.context.equation_count = static_cast<int>(variables.size());
    s.function_options.resize(variables.size());
    return s;
}

bool same_codes(const Solution& a, const Solution& b) {
    if (a.equation_count() != b.equation_count()) return false;
    for (int i = 0; i < a.equation_count(); ++i) {
        const auto& x = a.equations[static_cast<std::size_t>(i)];
        const auto& y = b.equations[static_cast<std::size_t>(i)];
        if (x.code.size() != y.code.size() || x.used != y.used) return false;
        for (int k = 0; k < x.code.size(); ++k) {
            const auto& p = x.code.ops[static_cast<std::size_t>(k)];
            const auto& q = y.code.ops[static_cast<std::size_t>(k)];
            if (!(p.op == q.op) || p.args != q.args) return false;
        }
    }
    return true;
}

TEST(RandomSolution, RandomizeDrawsEachEquationInIndexOrder) {
    const Settings s = equations_with({2, 0, 1}, 24);
    for (std::size_t before : {0u, 1u, 5u}) {
        math::Rand48 g(11), h(11), k(11);
        Solution by_loop;
        by_loop.equations.resize(3);
        for (int i = 0; i < 3; ++i) by_loop.equations[static_cast<std::size_t>(i)].randomize(i, h, s);

        Solution sol;
        sol.equations.resize(before);
        if (before > 0) sol.equations[0].randomize(0, k, equations_with({1}, 40));
        sol.randomize(g, s);
        EXPECT_TRUE(same_codes(sol, by_loop)) << before << " equations before";
        EXPECT_EQ(g.state(), h.state());
    }
    math::Rand48 g(11), h(11);
    const Solution made = make_random_solution(g, s);
    EXPECT_TRUE(same_codes(made, make_random_solution(h, s)));
    EXPECT_EQ(g.state(), h.state());
    EXPECT_EQ(made.hash(), 0x6B881711u);  // pins the draws and the hash together
    // The form that takes a scoring record reads only the settings it points to.
    struct Scoring_record {
        const Settings* settings;
        const void* predictor;
        int island_index;
    } scoring{&s, nullptr, 3};
    math::Rand48 r(11);
    Solution from_record;
    from_record.randomize(r, scoring);
    EXPECT_TRUE(same_codes(from_record, made));
    EXPECT_EQ(r.state(), g.state());
}

TEST(RandomSolution, RefusedDrawLeavesTheSolutionUnchanged) {
    Settings s = equations_with({1, 1}, 8);
    s.context.equation_contexts[1].allowed_ops = {op::ADD};  // no leaf to start an equation with
    math::Rand48 g(3);
    const Solution before = make_random_solution(g, equations_with({1}, 8));
    Solution sol = before;
    EXPECT_THROW(sol.randomize(g, s), std::invalid_argument);
    EXPECT_TRUE(same_codes(sol, before));
    EXPECT_THROW(make_random_solution(g, s), std::invalid_argument);
}

TEST(RandomSolution, SharedInstructionsHashAsTheTreeRepeatsThem) {
    // Encoding the decoded tree gives a code in which no instruction is shared, so every path
    // is walked on its own; the hash of the shared code must equal it.
    const Settings s = equations_with({3, 0}, 20);
    math::Rand48 g(5);
    int shared = 0;
    for (int n = 0; n < 300; ++n) {
        const Solution sol = make_random_solution(g, s);
        for (const Solution_equation& e : sol.equations) {
            const int last = e.code.size() - 1;
            if (e.code.decoded_size(last) > 100000) continue;
            Solution_equation tree;
            tree.code.encode(e.code.decode(last));
            ASSERT_EQ(e.hash_instruction(last), tree.hash_instruction(tree.code.size() - 1)) << n;
            int used = 0;
            for (char u : e.used) used += u;
            shared += tree.code.size() > used;
        }
    }
    EXPECT_GT(shared, 50);  // codes that reach one instruction along several paths
}

}  // namespace
