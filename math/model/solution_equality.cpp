// Structural equality of solutions for the table of solutions already seen. Register codes share
// instructions, so the trees are compared as pairs of instructions, each pair at most once.

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace evo {

namespace {

// Pairs of instructions still to compare: on the stack for the usual code lengths.
class Pending_pairs {
public:
    bool empty() const noexcept { return size_ == 0 && heap_.empty(); }
    void push(int x, int y) {
        if (size_ < local_size) local_[size_++] = {x, y};
        else heap_.emplace_back(x, y);
    }
    std::pair<int, int> pop() noexcept {
        if (!heap_.empty()) {
            const auto top = heap_.back();
            heap_.pop_back();
            return top;
        }
        return local_[--size_];
    }

private:
    static constexpr std::size_t local_size = 96;
    std::pair<int, int> local_[local_size];
    std::size_t size_ = 0;
    std::vector<std::pair<int, int>> heap_;
};

// The pairs already compared: a bit per pair on the stack while both codes are short, a hash
// set of pair keys beyond that.
class Matched_pairs {
public:
    Matched_pairs(int a_size, int b_size) : columns_(b_size) {
        small_ = static_cast<std::int64_t>(a_size) * b_size <= static_cast<std::int64_t>(sizeof(bits_) * 8);
        if (small_) std::fill(std::begin(bits_), std::end(bits_), 0);
    }
    // Marks the pair; false when it was marked before.
    bool insert(int x, int y) {
        if (small_) {
            const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(y);
            const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
            if (bits_[bit / 64] & mask) return false;
            bits_[bit / 64] |= mask;
            return true;
        }
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                                  static_cast<std::uint32_t>(y);
        return set_.insert(key).second;
    }

private:
    std::uint64_t bits_[64];
    int columns_;
    bool small_;
    std::unordered_set<std::uint64_t> set_;
};

// Whether instruction i of a and instruction j of b compute the same tree. An argument that
// names no earlier instruction stands for nothing: it matches only another such argument.
bool same_tree(const math::Bytecode& a, int i, const math::Bytecode& b, int j) {
    Pending_pairs pending;
    pending.push(i, j);
    Matched_pairs matched(i + 1, j + 1);
    while (!pending.empty()) {
        const auto [x, y] = pending.pop();
        if (!matched.insert(x, y)) continue;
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
            if (u_earlier) pending.push(u, v);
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
