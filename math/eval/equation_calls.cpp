// Expansion of equation calls and the structure queries.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "math/model/context.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/eval/structure_queries.hpp"

namespace math {

namespace {
// The quiet NaN that structure_query returns when a node has too few children or an id it does not
// handle.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// An index names an equation only when it is within the solution's equation count and that
// equation's code is non-empty.
bool names_equation(const evo::Solution& solution, int i) noexcept {
    return i >= 0 && i < solution.equation_count() &&
           !solution.equations[static_cast<std::size_t>(i)].code.empty();
}

// Recurses over the whole tree and records the variable index of every node whose operator carries
// one; the set drops repeats.
void collect_variables(const Expression& e, std::set<std::int32_t>& found) {
    if (op::has_variable(e.op.id)) found.insert(e.op.variable);
    for (const auto& c : e.children) collect_variables(c, found);
}
}  // namespace

// Replaces a call node with the tree decoded from the last instruction of the named equation's
// code, with the call's children substituted for its variables. Non-call nodes and indices naming
// no equation are left unchanged. The context is not read.
void Expression::expand_call(const evo::Solution& solution, const Context&) {
    if (op.id != op::CALL || !names_equation(solution, op.index)) return;
    const Bytecode& code = solution.equations[static_cast<std::size_t>(op.index)].code;
    Expression body = code.decode(code.size() - 1);
    body.substitute_variables(children);
    *this = std::move(body);
}

// Children are handled first, so a call's arguments are already inlined when its body takes them
// in. Calls expand only when the context has at least one equation.
void Expression::inline_calls(const evo::Solution& solution, const Context& context) {
    for (auto& c : children) c.inline_calls(solution, context);
    if (op.id == op::CALL && context.equation_count > 0) expand_call(solution, context);
}

// Counts CONSTANT and INTEGER nodes over the whole subtree; the context is passed down but not
// read.
int Expression::count_constants(const Context& context) const noexcept {
    int n = (op.id == op::CONSTANT || op.id == op::INTEGER) ? 1 : 0;
    for (const auto& c : children) n += c.count_constants(context);
    return n;
}

// Tests whole-subtree equality at this node before descending, and stops at the first match.
bool Expression::contains(const Expression& pattern) const noexcept {
    if (*this == pattern) return true;
    for (const auto& c : children)
        if (c.contains(pattern)) return true;
    return false;
}

double structure_query(const Expression& node, const Context& context, const evo::Solution* source) {
    const int id = node.op.id;
    // CONTAINS and CONTAINS_OP need a second child for the pattern; every other query reads only
    // the first child.
    const std::size_t needed = (id == op::CONTAINS || id == op::CONTAINS_OP) ? 2 : 1;
    if (node.children.size() < needed) return nan_v;

    const Expression* a = &node.children.front();
    Expression inlined;
    const bool has_call = std::any_of(node.children.begin(), node.children.end(),
                                      [](const Expression& c) { return c.calls_equation(); });
    // When a child calls an equation and a source solution is given, only a copy of the first
    // child is inlined, so the queries see expanded bodies. The pattern child stays as written.
    if (has_call && source) {
        inlined = *a;
        inlined.inline_calls(*source, context);
        a = &inlined;
    }

    switch (id) {
    case op::VARIABLES: {
        // Distinct indices found in the tree, not a scan of every index below the variable
        // count: that count comes from the client and may be huge.
        std::set<std::int32_t> found;
        collect_variables(*a, found);
        // Only indices in [0, variable_count) are counted. For example, found {-1, 0, 5} with a
        // count of 3 gives 1.
        const std::int64_t n = context.variable_count;
        return static_cast<double>(std::count_if(found.begin(), found.end(), [n](std::int32_t v) {
            return v >= 0 && v < n;
        }));
    }
    case op::CONSTANTS: return static_cast<double>(a->count_constants(context));
    case op::COMPLEXITY: return context.complexity(*a);
    // The pattern is compared as given, against the possibly inlined first child.
    case op::CONTAINS: return a->contains(node.children[1]) ? 1.0 : 0.0;
    case op::CONTAINS_OP: return a->contains_op(node.children[1].op.id) ? 1.0 : 0.0;
    default: return nan_v;
    }
}

namespace {
// Equations whose call evaluate_row would expand: the index names an equation of the
// solution, is below the context's equation count and has a sub-context.
bool expandable(const evo::Solution& solution, const Context& context, int j) noexcept {
    // Defers to evaluation::called_equation; a null result means the call would not be expanded.
    return evaluation::called_equation(solution, context, j) != nullptr;
}

// Calls in the tree rooted at the last instruction (the instructions decoding visits).
std::vector<int> called_equations(const Bytecode& code) {
    std::vector<int> calls;
    std::vector<char> seen(code.ops.size(), 0);
    // An iterative depth-first walk from the last instruction. The seen flags visit a shared
    // instruction once, and out-of-range argument indices are skipped. The same equation index can
    // appear once per calling instruction.
    std::vector<int> stack{code.size() - 1};
    while (!stack.empty()) {
        const int t = stack.back();
        stack.pop_back();
        if (t < 0 || t >= code.size() || seen[static_cast<std::size_t>(t)]) continue;
        seen[static_cast<std::size_t>(t)] = 1;
        const RegisterOp& r = code.ops[static_cast<std::size_t>(t)];
        if (r.op.id == op::CALL) calls.push_back(r.op.index);
        // At most three arguments of each instruction are followed.
        const int n = std::min(op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) stack.push_back(r.args[static_cast<std::size_t>(k)]);
    }
    return calls;
}

// State 0 marks an unvisited equation, 1 one on the current call path, and 2 one fully explored.
// Reaching a 1 again means a call cycle. Only callees that expandable accepts are followed.
bool cycle_dfs(const evo::Solution& solution, const Context& context, int i,
               std::vector<char>& state) {
    char& s = state[static_cast<std::size_t>(i)];
    if (s == 1) return true;
    if (s == 2) return false;
    s = 1;
    for (int j : called_equations(solution.equations[static_cast<std::size_t>(i)].code))
        if (expandable(solution, context, j) && cycle_dfs(solution, context, j, state)) return true;
    state[static_cast<std::size_t>(i)] = 2;
    return false;
}
}  // namespace

bool call_cycle_from(const evo::Solution& solution, const Context& context, int i) {
    if (!expandable(solution, context, i)) return false;
    // A fresh state per query, sized to the solution's equations, so each call walks the call
    // graph again.
    std::vector<char> state(solution.equations.size(), 0);
    return cycle_dfs(solution, context, i, state);
}

namespace evaluation {

bool prepare_expanded_call(const Expression& call, const evo::Solution& solution, const Context& context,
                           int depth, Expression& body, Context& callee) {
    const int i = call.op.index;
    if (!called_equation(solution, context, i)) return false;
    // Refuses at max_call_depth or when a cycle is reachable from i. In every refusal case, body
    // and callee are left untouched.
    if (depth >= max_call_depth || call_cycle_from(solution, context, i)) return false;
    // The body starts as a copy of the call node, then expands in place to the equation's tree
    // with the arguments substituted.
    body = Expression(call.op, call.children);
    body.expand_call(solution, context);
    callee = context.equation_context(i);
    return true;
}

}  // namespace evaluation

}  // namespace math
