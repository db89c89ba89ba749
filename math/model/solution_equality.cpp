// Structural equality of solutions for the table of solutions already seen. Register codes share
// instructions, so the trees are compared as pairs of instructions, each pair at most once.

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace evo {

namespace {

// Whether instruction i of a and instruction j of b compute the same tree. An argument that
// names no earlier instruction stands for nothing: it matches only another such argument.
bool same_tree(const math::Bytecode& a, int i, const math::Bytecode& b, int j) {
    std::vector<std::pair<int, int>> pending{{i, j}};
    std::unordered_set<std::uint64_t> matched;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                                  static_cast<std::uint32_t>(y);
        if (!matched.insert(key).second) continue;
        const math::RegisterOp& p = a.ops[static_cast<std::size_t>(x)];
        const math::RegisterOp& q = b.ops[static_cast<std::size_t>(y)];
        if (!(p.op == q.op)) return false;
        const int arity = std::min(math::op::arity(p.op.id), 3);
        for (int k = 0; k < arity; ++k) {
            const std::int32_t u = p.args[static_cast<std::size_t>(k)];
            const std::int32_t v = q.args[static_cast<std::size_t>(k)];
            const bool u_earlier = u >= 0 && u < x;
            const bool v_earlier = v >= 0 && v < y;
            if (u_earlier != v_earlier) return false;
            if (u_earlier) pending.emplace_back(u, v);
        }
    }
    return true;
}

}  // namespace

bool Solution::equals(const Solution& other) const {
    if (equations.size() != other.equations.size()) return false;
    for (std::size_t e = 0; e < equations.size(); ++e) {
        const math::Bytecode& a = equations[e].code;
        const math::Bytecode& b = other.equations[e].code;
        if (a.empty() || b.empty()) return false;
        if (!same_tree(a, a.size() - 1, b, b.size() - 1)) return false;
    }
    return true;
}

}  // namespace evo
