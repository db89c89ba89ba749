// Structural equality of solutions for the table of solutions already seen. Register codes share
// instructions, so the trees are compared as pairs of instructions, each pair at most once: a
// chain whose instructions each use the previous one twice would otherwise cost 2^L steps.

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace evo {

namespace {

// Pairs already compared, as one bit per pair of an La x Lb table: on the stack for the usual
// code lengths, on the heap up to a bound.
class Pair_table {
public:
    static constexpr std::size_t max_bits = std::size_t{1} << 22;

    Pair_table(std::size_t rows, std::size_t columns) : columns_(columns) {
        const std::size_t words = (rows * columns + 63) / 64;
        if (words > local_words) {
            heap_.assign(words, 0);
            bits_ = heap_.data();
        } else {
            std::fill_n(local_, words, 0);
        }
    }
    Pair_table(const Pair_table&) = delete;
    Pair_table& operator=(const Pair_table&) = delete;

    // Marks the pair; false when it was marked already.
    bool insert(int x, int y) noexcept {
        const std::size_t k = static_cast<std::size_t>(x) * columns_ + static_cast<std::size_t>(y);
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        std::uint64_t& word = bits_[k / 64];
        if (word & bit) return false;
        word |= bit;
        return true;
    }

private:
    static constexpr std::size_t local_words = 64;  // 4096 pairs: two codes of 64 instructions
    std::size_t columns_;
    std::uint64_t local_[local_words];
    std::vector<std::uint64_t> heap_;
    std::uint64_t* bits_ = local_;
};

// Pairs already compared, for codes too long for a table: only the pairs reached are stored.
class Pair_set {
public:
    bool insert(int x, int y) {
        return seen_.insert((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                            static_cast<std::uint32_t>(y))
            .second;
    }

private:
    std::unordered_set<std::uint64_t> seen_;
};

// Whether instruction i of a and instruction j of b compute the same tree. An argument that
// names no earlier instruction stands for nothing: it matches only another such argument.
template <class Visited>
bool same_tree(const math::Bytecode& a, int i, const math::Bytecode& b, int j, Visited& visited) {
    std::vector<std::pair<int, int>> pending{{i, j}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (!visited.insert(x, y)) continue;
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

bool same_output(const math::Bytecode& a, const math::Bytecode& b) {
    const auto rows = static_cast<std::size_t>(a.size());
    const auto columns = static_cast<std::size_t>(b.size());
    if (rows <= Pair_table::max_bits / columns) {
        Pair_table visited(rows, columns);
        return same_tree(a, a.size() - 1, b, b.size() - 1, visited);
    }
    Pair_set visited;
    return same_tree(a, a.size() - 1, b, b.size() - 1, visited);
}

}  // namespace

bool Solution::equals(const Solution& other) const {
    if (equations.size() != other.equations.size()) return false;
    for (std::size_t e = 0; e < equations.size(); ++e) {
        const math::Bytecode& a = equations[e].code;
        const math::Bytecode& b = other.equations[e].code;
        if (a.empty() || b.empty()) return false;
        if (!same_output(a, b)) return false;
    }
    return true;
}

}  // namespace evo
