// The fixed corpus of expression trees that the evaluation benchmarks share, so that the
// whole-series, pairwise and four-row figures speak of the same trees. The trees come from
// their own seed and do not depend on the row count; the data set's first rows are the same
// for every row count.
//
// Two sets: arithmetic (+ - * / and negation) and transcendental (the same with sin, cos,
// exp, log, sqrt and tanh). Each tree has exactly `tree_nodes` nodes over `variables` inputs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"

namespace bench {
namespace corpus {

// The operators a corpus tree may use.
enum class Tree_set { arithmetic, transcendental };

// Inputs x0 .. x7 of every tree.
constexpr int variables = 8;
// Nodes of every tree, leaves included.
constexpr int tree_nodes = 30;
// Trees in each set: enough that a benchmark cycling through them is not one tree's figure.
constexpr int tree_count = 64;
// Seeds of the trees and of the data.
constexpr long tree_seed = 20261216;
constexpr long data_seed = 12345;

inline const char* name(Tree_set set) { return set == Tree_set::arithmetic ? "arithmetic" : "transcendental"; }

// A random tree of exactly `nodes` nodes: leaves are variables (60 %) or constants in [1, 2).
inline math::Expression random_tree(math::Rand48& g, int nodes, Tree_set set) {
    using namespace math;
    static const op::OP_ID binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    static const op::OP_ID unary_transcendental[] = {op::SIN, op::COS, op::EXP, op::LOG, op::SQRT, op::TANH};
    if (nodes == 1) {
        if (g.uniform01() < 0.6) return Expression(Op::var(static_cast<int>(g.uniform_index(variables))));
        return Expression(Op::constant(1.0 + g.uniform01()));
    }
    const double unary_share = set == Tree_set::arithmetic ? 0.1 : 0.35;
    if (nodes == 2 || g.uniform01() < unary_share) {
        const op::OP_ID id = set == Tree_set::arithmetic ? op::NEGATE : unary_transcendental[g.uniform_index(6)];
        return Expression(Op(id), {random_tree(g, nodes - 1, set)});
    }
    const int left = 1 + static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(nodes - 2)));
    return Expression(Op(binary[g.uniform_index(4)]), {random_tree(g, left, set), random_tree(g, nodes - 1 - left, set)});
}

// The `tree_count` trees of a set, the same on every call.
inline const std::vector<math::Expression>& trees(Tree_set set) {
    static const auto make = [](Tree_set s) {
        math::Rand48 g(tree_seed + (s == Tree_set::arithmetic ? 0 : 1));
        std::vector<math::Expression> out;
        for (int i = 0; i < tree_count; ++i) out.push_back(random_tree(g, tree_nodes, s));
        return out;
    };
    static const std::vector<math::Expression> arithmetic = make(Tree_set::arithmetic);
    static const std::vector<math::Expression> transcendental = make(Tree_set::transcendental);
    return set == Tree_set::arithmetic ? arithmetic : transcendental;
}

// Every node of a tree.
inline long nodes(const math::Expression& e) {
    long n = 1;
    for (const auto& c : e.children) n += nodes(c);
    return n;
}
// The nodes that compute from children: every node but the leaves.
inline long operations(const math::Expression& e) {
    if (e.children.empty()) return 0;
    long n = 1;
    for (const auto& c : e.children) n += operations(c);
    return n;
}

// One series of `rows` rows and `variables` columns, uniform in [1, 2), filled row by row so
// that the first rows hold the same values whatever the row count.
inline math::Data_set data(int rows) {
    math::Rand48 g(data_seed);
    math::Data_series s;
    s.columns.resize(static_cast<std::size_t>(rows), variables);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < variables; ++c)
            s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = 1.0 + g.uniform01();
    math::Data_set d;
    d.series.push_back(std::move(s));
    d.update_statistics();
    return d;
}

// Variables x0 .. x7 in column order, and one equation context of the same variables for a
// solution whose equation 0 is called as f_0(x0, ..., x7).
inline math::Context context() {
    math::Context c;
    for (int v = 0; v < variables; ++v) c.add_variable("x" + std::to_string(v), v);
    const math::Context sub = c;
    c.equation_contexts.push_back(sub);
    c.equation_count = 1;
    return c;
}

// A solution whose one equation is the tree, encoded as register code.
inline evo::Solution solution(const math::Expression& tree) {
    evo::Solution_equation eq;
    eq.code.encode(tree);
    eq.update_used();
    evo::Solution s;
    s.equations.push_back(std::move(eq));
    return s;
}

}  // namespace corpus
}  // namespace bench
