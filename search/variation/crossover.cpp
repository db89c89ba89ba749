// Crossover of two solutions of one search. Every draw here is part of the search's
// reproducibility: the order and number of draws are fixed.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/model/uniform_int.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"
#include "search/thread_scratch.hpp"

namespace evo {

namespace {
struct Equation_child;
struct Solution_child;
}  // namespace

void Solution_equation::crossover(int i, const Solution_equation& other, math::Rand48& g, const Settings& settings) {
    // An equation without variables is a constant; mutation regenerates it instead.
    if (settings.context.equation_contexts.at(static_cast<std::size_t>(i)).variable_count == 0) return;
    const std::uint32_t drawn = g.next();
    const int n = code.size();
    // A refused operator draw leaves this equation as it was. The copy is the thread's own and
    // keeps the storage of what it replaces for the next call.
    Thread_scratch<Solution_equation, Equation_child> scratch;
    Solution_equation& child = scratch.get();
    child = *this;
    if (n >= 2) {
        const int cut = 1 + static_cast<int>(drawn % static_cast<std::uint32_t>(n - 1));
        // The partner gives the shorter side of the cut, never more than half the code; its
        // arguments still name earlier instructions.
        const int first = cut < n / 2 ? 0 : cut;
        const int last = cut < n / 2 ? cut : n;
        std::copy(other.code.ops.begin() + first, other.code.ops.begin() + last, child.code.ops.begin() + first);
    }
    // The repair walks the flags of the code before the cut and leaves the new code's flags.
    child.repair_ops(i, g, settings);
    std::swap(*this, child);
}

void Solution::crossover(const Solution& partner, math::Rand48& g, const Scoring_context& context) {
    const std::size_t count = equations.size();
    if (count == 0) return;
    // A partner from outside (an immigrant from a peer or a client) may have fewer equations or
    // shorter codes; nothing of it is read then, and nothing is drawn.
    if (partner.equations.size() < count) return;
    for (std::size_t i = 0; i < count; ++i)
        if (partner.equations[i].code.size() < equations[i].code.size()) return;
    const Settings& settings = *context.settings;
    // Installed whole, so that a refusal changes nothing; the copy is the thread's own.
    Thread_scratch<std::vector<Solution_equation>, Solution_child> scratch;
    std::vector<Solution_equation>& child = scratch.get();
    child = equations;
    // A stop seen before an equation leaves this solution as it was: the child is never installed.
    auto cross = [&](std::size_t i) {
        abandon_if_stopped(context.stop);
        child[i].crossover(static_cast<int>(i), partner.equations[i], g, settings);
    };
    enum Kind : std::uint32_t { every_equation = 0, partner_after = 1, partner_before = 2 };
    const std::uint32_t kind = math::uniform_int_to(g, 2);
    if (kind == every_equation) {
        for (std::size_t i = 0; i < count; ++i) cross(i);
    } else {
        const std::size_t k = math::uniform_int_to(g, static_cast<std::uint32_t>(count - 1));
        if (kind == partner_after) {
            cross(k);
            for (std::size_t i = k + 1; i < count; ++i) child[i] = partner.equations[i];
        } else {
            for (std::size_t i = 0; i < k; ++i) child[i] = partner.equations[i];
            cross(k);
        }
    }
    equations.swap(child);
}

}  // namespace evo
