// Simplification of a solution's equations at their fixed length, and the final form and
// operator repair the search applies to solutions it admits or receives.

#include "search/simplification.hpp"

#include <cstddef>
#include <utility>

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/simplify/passes.hpp"
#include "search/option_reader.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Equations that the final form and the repair may touch: a context to work in, and code that
// decodes within the budget (these run on the network thread too, on solutions from outside).
bool workable(const Solution_equation& equation, const Settings& settings, int i) {
    return settings.find_equation_context(i) != nullptr && math::validate_code(equation.code).empty();
}

// Brings an encoding back to n instructions; when compaction and padding cannot, the code is cut
// and its last instruction becomes a copy of a drawn one.
void fit_length(math::Bytecode& code, int n, math::Rand48& g, const math::Context& context) {
    if (code.size() > n) code.compact();
    if (code.size() < n) code.pad(n, g, context);
    if (code.size() == n) return;
    if (code.size() > n) code.compact();
    if (code.size() < n) code.pad(n, g, context);
    if (code.size() > n) code.ops.resize(static_cast<std::size_t>(n));
    if (code.empty()) return;
    const std::size_t k = g.next() % static_cast<std::uint32_t>(code.size());
    code.ops.back() = code.ops[k];
}

}  // namespace

bool final_form_simplified(const Settings& settings) {
    return read_option<bool>(settings.options, option_key::final_form_simplified, true);
}

math::Expansion expanding_simplifications(const Settings& settings) {
    const bool on = read_option<bool>(settings.options, option_key::expanding_simplifications, true);
    return on ? math::Expansion::on : math::Expansion::off;
}

bool Solution_equation::simplify(int i, math::Rand48& g, const Settings& settings, math::Expansion expansion,
                                 const Stop_request* stop) {
    const math::Context* context = settings.find_equation_context(i);
    if (context == nullptr) return false;
    const int n = code.size();
    math::Bytecode copy = code;
    if (!math::simplify_register_code(copy, settings.working_data, *context, expansion, stop)) return false;
    fit_length(copy, n, g, *context);
    code = std::move(copy);
    update_used();
    return true;
}

bool Solution::simplify_final(math::Rand48& g, const Settings& settings, const Stop_request* stop) {
    if (equations.empty()) return false;
    bool changed = false;
    for (int i = 0; i < equation_count(); ++i) {
        Solution_equation& equation = equations[static_cast<std::size_t>(i)];
        if (!workable(equation, settings, i)) continue;
        if (final_form_simplified(settings) &&
            equation.simplify(i, g, settings, expanding_simplifications(settings), stop))
            changed = true;
        if (equation.repair_ops(i, g, settings)) changed = true;
    }
    return changed;
}

bool Solution::repair_all_ops(math::Rand48& g, const Settings& settings) {
    bool changed = false;
    for (int i = 0; i < equation_count(); ++i) {
        Solution_equation& equation = equations[static_cast<std::size_t>(i)];
        if (workable(equation, settings, i) && equation.repair_ops(i, g, settings)) changed = true;
    }
    return changed;
}

}  // namespace evo
