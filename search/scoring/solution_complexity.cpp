// The second objective of every front: the weighted size of the equations the target uses,
// and their node count.

#include <algorithm>

#include "math/model/expression.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Equation i when the target uses it and the settings hold its context; nullptr otherwise.
const Solution_equation* counted_equation(const Solution& solution, const Settings& settings, int i) noexcept {
    if (static_cast<std::size_t>(i) >= settings.context.equation_contexts.size()) return nullptr;
    if (!settings.target.uses_equation(solution, i)) return nullptr;
    return &solution.equations[static_cast<std::size_t>(i)];
}

// Tree size by register arity of the code's last instruction.
double tree_size(const math::Bytecode& code) {
    if (code.empty()) return 0.0;
    const math::RegisterOp& root = code.ops.back();
    const int id = root.op.id;
    if (!math::op::is_valid(id) || math::op::arity(id) == 0) return 1.0;
    const int last = code.size() - 1;
    double size = 1.0;
    for (int k = 0; k < std::min(math::op::arity(id), 3); ++k) {
        const int a = root.args[static_cast<std::size_t>(k)];
        if (a >= 0 && a < last) size += code.subtree_size(a);
    }
    return size;
}

}  // namespace

double Solution::complexity(const Settings& settings) const {
    double sum = 0.0;
    for (int i = 0; i < equation_count(); ++i) {
        const Solution_equation* eq = counted_equation(*this, settings, i);
        if (!eq) continue;
        const double c = settings.context.equation_contexts[static_cast<std::size_t>(i)].bytecode_complexity(eq->code);
        sum += eq->has_invalid_nesting() ? (c + 1.0) * 2.0 : c;
    }
    return sum;
}

double Solution::node_count(const Settings& settings) const {
    double sum = 0.0;
    for (int i = 0; i < equation_count(); ++i)
        if (const Solution_equation* eq = counted_equation(*this, settings, i)) sum += tree_size(eq->code);
    return sum;
}

}  // namespace evo
