// Installing a target and turning per-equation operator options into evaluation contexts.

#include <algorithm>
#include <vector>

#include "search/preparation_services.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Per equation: the last call of it in pre-order and its longest argument list; set_target names
// the equation's variables from these.
struct Equation_calls {
    const math::Expression* last_call = nullptr;  // last call in pre-order
    std::size_t longest = 0;                      // largest argument count of any call
};

// Largest equation index called anywhere in the tree, -1 without calls (negative indices count
// as none).
long long largest_called_equation(const math::Expression& e) noexcept {
    // A negative index is raised to -1, so it counts as no call.
    long long m = e.op.id == math::op::CALL ? std::max<long long>(e.op.index, -1) : -1;
    for (const auto& c : e.children) m = std::max(m, largest_called_equation(c));
    return m;
}

void collect_calls(const math::Expression& e, std::vector<Equation_calls>& calls) {
    // The bound keeps any index at or above calls.size() from being read.
    if (e.op.id == math::op::CALL && e.op.index >= 0 && static_cast<std::size_t>(e.op.index) < calls.size()) {
        Equation_calls& c = calls[static_cast<std::size_t>(e.op.index)];
        // Parents are visited before children and earlier children first, so the last call met
        // overwrites the earlier ones.
        c.last_call = &e;
        c.longest = std::max(c.longest, e.children.size());
    }
    for (const auto& child : e.children) collect_calls(child, calls);
}

}  // namespace

bool Settings::target_calls_equations() const noexcept { return largest_called_equation(target) >= 0; }

std::string Settings::set_target(math::Expression new_target, Preparation preparation) {
    const long long m = largest_called_equation(new_target);
    // Checked before target changes, so a refused target leaves the old one and all contexts
    // untouched.
    if (m >= max_equation_count)
        return "the target calls equation " + std::to_string(m) + ", but at most " +
               std::to_string(max_equation_count) + " equations are allowed";
    target = std::move(new_target);
    const int n = static_cast<int>(m + 1);
    // Without calls m is -1 and n is 0: the target is installed, but equation contexts, options
    // and data stay as they were.
    if (n < 1) return std::string();

    context.equation_count = n;
    auto& equations = context.equation_contexts;
    // Added equations copy the first equation's context and options, or are default-built when
    // there are none; extra ones are dropped.
    if (equations.empty()) equations.resize(static_cast<std::size_t>(n));
    else equations.resize(static_cast<std::size_t>(n), math::Context(equations.front()));
    if (function_options.empty()) function_options.resize(static_cast<std::size_t>(n));
    else function_options.resize(static_cast<std::size_t>(n), Function_options(function_options.front()));

    std::vector<Equation_calls> calls(static_cast<std::size_t>(n));
    collect_calls(target, calls);
    for (int e = 0; e < n; ++e) {
        const Equation_calls& c = calls[static_cast<std::size_t>(e)];
        math::Context& ec = equations[static_cast<std::size_t>(e)];
        ec.variable_names.clear();
        ec.columns.clear();
        ec.variable_count = 0;
        // When the calls disagree in argument count, every argument gets a positional name: a call
        // f0(x) beside f0(x, y) gives _0 and _1.
        const bool mismatch = c.last_call && c.last_call->children.size() != c.longest;
        for (std::size_t a = 0; a < c.longest; ++a) {
            const bool named = c.last_call && !mismatch && a < c.last_call->children.size();
            const math::Expression* argument = c.last_call && a < c.last_call->children.size()
                                                   ? &c.last_call->children[a]
                                                   : nullptr;
            const bool is_variable = argument && argument->op.id == math::op::VARIABLE;
            std::string name;
            if (!named) {
                name = "_" + std::to_string(a);
            } else {
                // Named after the last call's argument text; a non-variable argument such as 2*y
                // is quoted.
                name = services::expression_text(*argument, context);
                if (!is_variable) name = '"' + name + '"';
            }
            // Only a variable argument passes its variable index; any other argument passes -1.
            ec.add_variable(name, is_variable ? argument->op.variable : -1);
        }
    }
    apply_function_options(preparation);
    return std::string();
}

void Settings::apply_function_options(Preparation preparation) {
    if (context.equation_count >= 1) {
        // The main list is the union of the equations' lists, rebuilt at every application so
        // that repeated applications neither grow it nor keep ids no longer enabled.
        context.allowed_ops.clear();
        // Marks ids already in the main list, so an id enabled in several equations appears there
        // once, in order of first appearance.
        std::vector<bool> in_main(math::op::OP_COUNT, false);
        context.weights.resize(math::op::OP_COUNT, 1.0);
        // Only equations that have both a context and options are applied.
        const std::size_t count = std::min(static_cast<std::size_t>(context.equation_count),
                                           std::min(context.equation_contexts.size(), function_options.size()));
        for (std::size_t e = 0; e < count; ++e) {
            math::Context& ec = context.equation_contexts[e];
            const Function_options& f = function_options[e];
            ec.allowed_ops.clear();
            ec.weights.resize(math::op::OP_COUNT, 1.0);
            for (int id = 0; id < math::op::OP_COUNT; ++id) {
                // Ids past the end of the options take default options.
                const Op_options o = static_cast<std::size_t>(id) < f.ops.size() ? f.ops[static_cast<std::size_t>(id)]
                                                                                  : Op_options{};
                ec.weights[static_cast<std::size_t>(id)] = o.weight;
                // Every equation writes the main weights, so the last applied equation's weight
                // wins: weights 2 then 3 for one id leave 3.
                context.weights[static_cast<std::size_t>(id)] = o.weight;
                if (!o.enabled) continue;
                ec.allowed_ops.push_back(static_cast<math::op::OP_ID>(id));
                if (!in_main[static_cast<std::size_t>(id)]) {
                    in_main[static_cast<std::size_t>(id)] = true;
                    context.allowed_ops.push_back(static_cast<math::op::OP_ID>(id));
                }
            }
        }
    }
    // Runs even when there are no equations, after the lists are rebuilt.
    if (preparation == Preparation::now) prepare_data(Cleaning::run);
}

}  // namespace evo
