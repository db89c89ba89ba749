// The register-code run of an equation call, rewritten as the tree it evaluates: each used
// instruction becomes the node that its step of the run computes, with NaN wherever the run
// reads NaN.

#include "math/eval/call_inlining_x2.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/eval/evaluation_support.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/context.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {

constexpr std::size_t too_large = std::numeric_limits<std::size_t>::max();

Expression nan_node() { return Expression(Op::constant(std::numeric_limits<double>::quiet_NaN())); }

// What the run does with one instruction.
enum class Step_kind { nan, leaf, variable, operation, keep_call };

Step_kind step_kind(int id) noexcept {
    if (!op::is_valid(id)) return Step_kind::nan;
    if (id == op::CONSTANT || id == op::INTEGER) return Step_kind::leaf;
    if (id == op::VARIABLE) return Step_kind::variable;
    if (op::is_column_window(id)) return Step_kind::keep_call;
    if (kernels::has_kernel(id)) return Step_kind::operation;
    // The run gives NaN for every operator that needs the data context.
    return Step_kind::nan;
}

class Call_writer {
public:
    Call_writer(const evo::Solution& solution, const Context& context, std::size_t budget)
        : solution_(solution), context_(context), budget_(budget) {}

    // The tree with the calls evaluate_x2 reaches written out; `nodes` receives its size.
    Expression rewrite(const Expression& e, std::size_t& nodes) {
        const int id = e.op.id;
        if (id == op::CALL) return write_call(e, nodes);
        Expression out(e.op);
        nodes = 1;
        if (!op::is_pointwise(id)) {
            // Row-dependent nodes evaluate their subtrees by expansion, not by the run.
            out.children = e.children;
            nodes = e.node_count();
            return out;
        }
        out.children.reserve(e.children.size());
        for (const Expression& c : e.children) {
            std::size_t n = 0;
            out.children.push_back(rewrite(c, n));
            nodes += n;
        }
        return out;
    }

private:
    Expression write_call(const Expression& e, std::size_t& nodes) {
        nodes = 1;
        const int i = e.op.index;
        const evo::Solution_equation* called = evaluation::called_equation(solution_, context_, i);
        if (!called) return nan_node();
        const evo::Solution_equation& eq = *called;
        const std::size_t n = eq.code.ops.size();
        if (n == 0 || eq.used.size() < n || !eq.used[n - 1]) return nan_node();
        const Context& sub = context_.equation_contexts[static_cast<std::size_t>(i)];
        const std::size_t slots = static_cast<std::size_t>(
            std::max(evaluation::call_argument_slots(e.children.size(), sub.variable_count), 0));

        // Arguments the code reads, each written out once; sizes of every instruction's tree.
        std::vector<Expression> arguments(slots);
        std::vector<std::size_t> argument_nodes(slots, 0);
        std::vector<char> read(slots, 0);
        for (std::size_t t = 0; t < n; ++t) {
            const Op& o = eq.code.ops[t].op;
            if (eq.used[t] && o.id == op::VARIABLE && o.variable >= 0 && static_cast<std::size_t>(o.variable) < slots)
                read[static_cast<std::size_t>(o.variable)] = 1;
        }
        for (std::size_t j = 0; j < slots; ++j)
            if (read[j]) arguments[j] = rewrite(e.children[j], argument_nodes[j]);

        sizes_.assign(n, 0);
        for (std::size_t t = 0; t < n; ++t) {
            if (!eq.used[t]) continue;
            const RegisterOp& r = eq.code.ops[t];
            std::size_t s = 1;
            switch (step_kind(r.op.id)) {
            case Step_kind::keep_call:
                return keep(e, nodes);
            case Step_kind::variable:
                if (r.op.variable >= 0 && static_cast<std::size_t>(r.op.variable) < slots)
                    s = argument_nodes[static_cast<std::size_t>(r.op.variable)];
                break;
            case Step_kind::operation:
                for (int k = 0; k < op::arity(r.op.id); ++k) {
                    const std::size_t a = argument(eq, t, k);
                    const std::size_t add = a < t ? sizes_[a] : 1;
                    s = (too_large - s < add) ? too_large : s + add;
                }
                break;
            default:
                break;
            }
            sizes_[t] = s;
        }
        if (sizes_[n - 1] > budget_) return keep(e, nodes);
        nodes = sizes_[n - 1];
        return build(eq, n - 1, arguments);
    }

    // The instruction that argument k of instruction t reads, or t itself when the run reads
    // NaN there (an index that is not an earlier used instruction).
    static std::size_t argument(const evo::Solution_equation& eq, std::size_t t, int k) noexcept {
        const auto a = static_cast<std::size_t>(static_cast<std::uint32_t>(eq.code.ops[t].args[static_cast<std::size_t>(k)]));
        return (a < t && eq.used[a]) ? a : t;
    }

    Expression build(const evo::Solution_equation& eq, std::size_t t, const std::vector<Expression>& arguments) {
        const RegisterOp& r = eq.code.ops[t];
        switch (step_kind(r.op.id)) {
        case Step_kind::leaf:
            return Expression(r.op);
        case Step_kind::variable: {
            const std::int32_t v = r.op.variable;
            if (v >= 0 && static_cast<std::size_t>(v) < arguments.size()) return arguments[static_cast<std::size_t>(v)];
            return nan_node();
        }
        case Step_kind::operation: {
            Expression out(r.op);
            const int arity = op::arity(r.op.id);
            out.children.reserve(static_cast<std::size_t>(arity));
            for (int k = 0; k < arity; ++k) {
                const std::size_t a = argument(eq, t, k);
                out.children.push_back(a < t ? build(eq, a, arguments) : nan_node());
            }
            return out;
        }
        default:
            return nan_node();
        }
    }

    static Expression keep(const Expression& e, std::size_t& nodes) {
        nodes = e.node_count();
        return e;
    }

    const evo::Solution& solution_;
    const Context& context_;
    std::size_t budget_;
    std::vector<std::size_t> sizes_;
};

}  // namespace

Expression inline_calls_x2(const Expression& tree, const evo::Solution& solution, const Context& context,
                           std::size_t node_budget) {
    Call_writer writer(solution, context, node_budget);
    std::size_t nodes = 0;
    return writer.rewrite(tree, nodes);
}

}  // namespace math
