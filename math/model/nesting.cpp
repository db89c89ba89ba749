/*
 * Decides which operator may sit beneath which in a pointwise expression, and checks a solution
 * equation's register code against that rule. is_allowed_nesting judges one parent, argument slot
 * and child, where direct separates the immediate argument from anything deeper.
 * has_invalid_nesting tests each used instruction's direct arguments, then every instruction
 * reachable below each argument. It finds those through Descendants, whose bit rows are built at
 * most once per check and only when a non-leaf argument needs them.
 */
#include "math/model/nesting.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "math/model/operators.hpp"
#include "math/model/register_code.hpp"

namespace math {

namespace {

bool one_of(int id, std::initializer_list<int> ids) noexcept {
    for (int x : ids)
        if (x == id) return true;
    return false;
}

bool is_history_leaf(int id) noexcept { return one_of(id, {45, 46, 72, 73, 74}); }

}  // namespace

// Both operators must be pointwise. Each case limits which children its slot accepts, directly or
// anywhere below, and returns false for any child outside that set. Unlisted parents accept every
// child.
bool is_allowed_nesting(int p, int k, int c, bool direct) noexcept {
    if (!op::is_pointwise(p) || !op::is_pointwise(c)) return false;
    switch (p) {
    case op::SIN: case op::COS: case op::TAN: case op::FACTORIAL: case op::POW:
        return (c >= 0 && c <= 5) || c == op::NEGATE || is_history_leaf(c);
    case op::EXP: case op::LOG: case op::ABS: case op::STEP: case op::SGN:
        return (c >= 0 && c <= 6) || c == op::NEGATE || is_history_leaf(c);
    case op::LOGISTIC: case op::GAUSS: case op::TANH:
        return (c >= 0 && c <= 6) || one_of(c, {op::NEGATE, op::LOGISTIC, op::GAUSS, op::TANH}) || is_history_leaf(c);
    case op::NEGATE:
        // Only a negation directly under a negation is refused; a negation reached through other
        // operators is allowed.
        return !direct || c != op::NEGATE;
    case op::IF:
        if (k == 0 && direct)
            return c == op::VARIABLE || c == op::STEP || c == op::SGN || (c >= op::EQUAL && c <= op::TANH) ||
                   is_history_leaf(c);
        return true;
    case op::MOD:
        // The divisor slot (k=1) holds only a constant or an integer; other slots hold anything.
        return k != 1 || c == op::CONSTANT || c == op::INTEGER;
    case op::LESS: case op::LESS_OR_EQUAL: case op::GREATER: case op::GREATER_OR_EQUAL:
        return c != op::IF && !(c >= op::EQUAL && c <= op::NOT);
    default:
        return true;
    }
}

}  // namespace math

namespace evo {

namespace {

// Instruction sets as bit rows: row x holds x and every instruction x reaches through its
// arguments, so that each instruction's descendants are found once per call rather than by a
// walk per pair of instructions.
class Descendants {
public:
    Descendants() = default;
    // Copying is deleted because bits_ may point into this object's own local_.
    Descendants(const Descendants&) = delete;
    Descendants& operator=(const Descendants&) = delete;

    bool built() const noexcept { return bits_ != nullptr; }
    // Arguments always precede their instruction, so each row is complete when ORed into a later
    // one, and one forward pass gives the closure. Example: ops 0 and 1 are leaves and 2 adds
    // them, so row 2 is {0, 1, 2}.
    void build(const math::Bytecode& code) {
        n_ = static_cast<std::size_t>(code.size());
        words_ = (n_ + 63) / 64;
        // Codes of up to 64 instructions, the usual size, need no allocation.
        if (n_ * words_ <= local_.size()) {
            bits_ = local_.data();
        } else {
            heap_.resize(n_ * words_);
            bits_ = heap_.data();
        }
        std::fill(bits_, bits_ + n_ * words_, 0);
        for (std::size_t x = 0; x < n_; ++x) {
            std::uint64_t* to = bits_ + x * words_;
            to[x / 64] |= std::uint64_t{1} << (x % 64);
            const math::RegisterOp& r = code.ops[x];
            const int m = std::min(math::op::arity(r.op.id), 3);
            for (int k = 0; k < m; ++k) {
                const int a = r.args[static_cast<std::size_t>(k)];
                if (a < 0 || static_cast<std::size_t>(a) >= x) continue;
                const std::uint64_t* from = row(static_cast<std::size_t>(a));
                for (std::size_t w = 0; w < words_; ++w) to[w] |= from[w];
            }
        }
    }
    const std::uint64_t* row(std::size_t x) const noexcept { return bits_ + x * words_; }

private:
    std::size_t n_ = 0;
    std::size_t words_ = 0;
    std::array<std::uint64_t, 64> local_;  // left unset until built
    std::vector<std::uint64_t> heap_;
    std::uint64_t* bits_ = nullptr;
};

}  // namespace

// Instruction 0 has no earlier arguments, so it is never a parent. An argument found at index i in
// used is checked; a shorter used vector counts the rest as unused.
bool Solution_equation::has_invalid_nesting() const {
    const int n = code.size();
    if (n <= 1) return false;
    // Built on the first parent that needs it: codes of the four basic operations have none.
    Descendants below;
    const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    std::array<std::uint64_t, 1> one{};
    std::vector<std::uint64_t> many;
    std::uint64_t* reached = one.data();
    for (int i = 1; i < n; ++i) {
        const math::RegisterOp& r = code.ops[static_cast<std::size_t>(i)];
        const int p = r.op.id;
        const bool used_flag = static_cast<std::size_t>(i) < used.size() && used[static_cast<std::size_t>(i)];
        // Basic operations, unused, invalid and leaf instructions are not checked as parents.
        if ((p >= 0 && p <= math::op::DIVIDE) || !used_flag || !math::op::is_valid(p) || math::op::arity(p) == 0)
            continue;
        const int arity = std::min(math::op::arity(p), 3);
        for (int k = 0; k < arity; ++k) {
            const int a = r.args[static_cast<std::size_t>(k)];
            if (a < 0 || a >= i) continue;
            const math::RegisterOp& child = code.ops[static_cast<std::size_t>(a)];
            if (!math::is_allowed_nesting(p, k, child.op.id, true)) return true;
            // Everything below the argument's own root meets the parent as not direct.
            const int m = math::op::is_valid(child.op.id) ? std::min(math::op::arity(child.op.id), 3) : 0;
            if (m == 0) continue;
            if (!below.built()) {
                below.build(code);
                if (words > 1) {
                    many.resize(words);
                    reached = many.data();
                }
            }
            // Only the child's own arguments feed reached, so the child itself, already tested as
            // direct, is left out, and an instruction reached along several paths is tested once.
            std::fill(reached, reached + words, 0);
            for (int l = 0; l < m; ++l) {
                const int b = child.args[static_cast<std::size_t>(l)];
                if (b < 0 || b >= a) continue;
                const std::uint64_t* row = below.row(static_cast<std::size_t>(b));
                for (std::size_t w = 0; w < words; ++w) reached[w] |= row[w];
            }
            for (std::size_t w = 0; w < words; ++w) {
                // bits &= bits - 1 clears the lowest set bit, which __builtin_ctzll locates;
                // reached[0] = 0b1010 visits j = 1, then j = 3.
                for (std::uint64_t bits = reached[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t j = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                    if (!math::is_allowed_nesting(p, k, code.ops[j].op.id, false)) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace evo
