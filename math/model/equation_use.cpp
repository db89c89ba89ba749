// Which equations of a solution a tree actually reads: through its own calls, and through the
// arguments of a call that the called equation reads.

#include <algorithm>
#include <cstdint>

#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {

// The variables below 64 that the used instructions of a code read, one bit each.
std::uint64_t low_variables_read(const evo::Solution_equation& eq) noexcept {
    std::uint64_t bits = 0;
    const std::size_t n = std::min(eq.used.size(), eq.code.ops.size());
    for (std::size_t t = 0; t < n; ++t) {
        const Op& o = eq.code.ops[t].op;
        if (eq.used[t] && o.id == op::VARIABLE && o.variable >= 0 && o.variable < 64)
            bits |= std::uint64_t{1} << o.variable;
    }
    return bits;
}

}  // namespace

// A call naming an equation the solution lacks reads nothing.
bool Expression::uses_equation(const evo::Solution& solution, int i) const noexcept {
    if (op.id != op::CALL) {
        for (const Expression& c : children)
            if (c.uses_equation(solution, i)) return true;
        return false;
    }
    const int t = op.index;
    if (t == i) return true;
    if (children.empty() || t < 0 || t >= solution.equation_count()) return false;
    const evo::Solution_equation& called = solution.equations[static_cast<std::size_t>(t)];
    if (called.code.empty()) return false;
    const std::uint64_t low = low_variables_read(called);
    for (std::size_t j = 0; j < children.size(); ++j) {
        const bool read = j < 64 ? ((low >> j) & 1u) != 0 : called.uses_variable(static_cast<int>(j));
        if (read && children[j].uses_equation(solution, i)) return true;
    }
    return false;
}

}  // namespace math
