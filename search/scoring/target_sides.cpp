/*
 * Guards scoring: a recursive walk rejects any call whose index lies outside the solution's
 * equations or the settings' contexts, and only then are the target's first two children handed
 * out.
 */
#include "search/scoring/target_sides.hpp"

#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

bool calls_known_equations(const math::Expression& e, const Solution& solution, const math::Context& context) noexcept {
    if (e.op.id == math::op::CALL) {
        const int i = e.op.index;
        // Example: with three solution equations but two contexts, a call to index 2 fails the
        // second bound.
        if (i < 0 || i >= solution.equation_count() || static_cast<std::size_t>(i) >= context.equation_contexts.size())
            return false;
    }
    for (const math::Expression& c : e.children)
        if (!calls_known_equations(c, solution, context)) return false;
    return true;
}

}  // namespace

bool readable_target_sides(const Settings& settings, const Solution& solution, Target_sides& sides) noexcept {
    const math::Expression& target = settings.target;
    if (target.children.size() < 2 || !calls_known_equations(target, solution, settings.context)) return false;
    sides.data_side = &target.children[0];
    sides.model_side = &target.children[1];
    return true;
}

}  // namespace evo
