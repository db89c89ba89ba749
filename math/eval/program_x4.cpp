// Compilation of a tree into flat steps over registers of per-entry lanes, and the run that
// applies each step to every entry before the next step.

#include "math/eval/program_x4.hpp"

#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"

#include <algorithm>
#include <cstdint>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/columns_x4.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {
using evaluation::series_at;
using op::is_column_window;
}  // namespace

void Program_x4::compile(const Expression& tree, const Context& context, const evo::Solution& solution) {
    solution_ = &solution;
    step_count_ = 0;
    scratch_.clear();
    registers_ = 1;
    result_ = compile_node(tree, context);
}

int Program_x4::add_step(Kind kind, const Op& o, const Context* context, int in0, int in1, int in2) {
    // Field by field into the slot: a whole Step assembled on the stack and copied stalls on
    // store forwarding, and this runs for every node of every candidate scored.
    if (step_count_ == steps_.size()) steps_.emplace_back();
    Step& s = steps_[step_count_++];
    s.kind = kind;
    s.out = registers_++;
    s.in[0] = in0;
    s.in[1] = in1;
    s.in[2] = in2;
    s.op = &o;
    s.context = context;
    s.node = nullptr;
    return s.out;
}

// Mirrors the top level of Expression::evaluate_x4; returns the register of the node's value.
int Program_x4::compile_node(const Expression& e, const Context& context) {
    const int id = e.op.id;
    if (id == op::CALL) return compile_call(e, context);
    if (!op::is_pointwise(id)) {
        // A statistic over all rows is the same for every entry: one step, computed once a run.
        const Kind kind = (id >= op::MEAN && id <= op::SUM) ? AGGREGATE : TREE;
        const int r = add_step(kind, e.op, &context, 0, 0, 0);
        steps_[step_count_ - 1].node = &e;
        return r;
    }
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(id));
    if (k < a || a > 3) return 0;
    const Kind kind = id == op::VARIABLE ? VARIABLE : is_column_window(id) ? COLUMN : PURE;
    int in[3] = {0, 0, 0};
    if (k == a) {
        for (std::size_t j = 0; j < a; ++j) in[j] = compile_node(e.children[j], context);
        return add_step(kind, e.op, &context, in[0], in[1], in[2]);
    }
    if (a == 0) return 0;
    in[0] = compile_node(e.children[0], context);
    in[1] = compile_node(e.children[1], context);
    int r = add_step(kind, e.op, &context, in[0], in[1], 0);
    for (std::size_t j = 2; j < k; ++j) {
        const int next = compile_node(e.children[j], context);
        r = add_step(kind, e.op, &context, r, next, 0);
    }
    return r;
}

// A top-level equation call: the called code's steps are laid out inline, its variables
// reading the registers of the call's arguments.
int Program_x4::compile_call(const Expression& e, const Context& context) {
    const evo::Solution& solution = *solution_;
    const int i = e.op.index;
    const evo::Solution_equation* called = evaluation::called_equation(solution, context, i);
    if (!called) return 0;
    const Context& sub = context.equation_contexts[static_cast<std::size_t>(i)];
    const evo::Solution_equation& eq = *called;
    const int n = eq.code.size();

    const int len = evaluation::call_argument_slots(e.children.size(), sub.variable_count);
    // This call's frame in the scratch list: len argument registers, then n instruction
    // registers. Nested calls push frames above it, so it is addressed by index only.
    const std::size_t args = scratch_.size();
    const std::size_t reg = args + static_cast<std::size_t>(len);
    scratch_.resize(reg + static_cast<std::size_t>(n), 0);
    // An argument that the called code never reads is not worth computing: mark the read ones
    // in one pass over the code.
    const std::size_t flagged = std::min(eq.used.size(), static_cast<std::size_t>(n));
    for (std::size_t t = 0; t < flagged; ++t) {
        const Op& o = eq.code.ops[t].op;
        if (eq.used[t] && o.id == op::VARIABLE && o.variable >= 0 && o.variable < len)
            scratch_[args + static_cast<std::size_t>(o.variable)] = 1;
    }
    for (int j = 0; j < len; ++j) {
        if (scratch_[args + static_cast<std::size_t>(j)] == 0) continue;
        const int r = compile_node(e.children[static_cast<std::size_t>(j)], context);
        scratch_[args + static_cast<std::size_t>(j)] = r;
    }

    for (std::size_t t = 0; t < flagged; ++t) {
        if (!eq.used[t]) continue;
        const RegisterOp& r = eq.code.ops[t];
        const int id = r.op.id;
        if (id == op::VARIABLE) {
            const std::int32_t v = r.op.variable;
            scratch_[reg + t] = (v >= 0 && v < len) ? scratch_[args + static_cast<std::size_t>(v)] : 0;
            continue;
        }
        int in[3] = {0, 0, 0};
        const int ar = std::min(std::max(op::arity(id), 0), 3);
        for (int q = 0; q < ar; ++q) {
            const std::int32_t from = r.args[static_cast<std::size_t>(q)];
            if (from >= 0 && static_cast<std::size_t>(from) < t) in[q] = scratch_[reg + static_cast<std::size_t>(from)];
        }
        scratch_[reg + t] = add_step(is_column_window(id) ? COLUMN : PURE, r.op, &sub, in[0], in[1], in[2]);
    }
    const int root = scratch_[reg + static_cast<std::size_t>(n - 1)];
    scratch_.resize(args);
    return root;
}

void Program_x4::run(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count, Lanes_x4* out) {
    if (count == 0) return;
    const std::size_t need = static_cast<std::size_t>(registers_) * count;
    if (work_.size() < need) work_.resize(need);
    auto reg = [&](int r) { return work_.data() + static_cast<std::size_t>(r) * count; };
    std::fill(reg(0), reg(0) + count, nan_x4());

    for (std::size_t k = 0; k < step_count_; ++k) {
        const Step& s = steps_[k];
        Lanes_x4* o = reg(s.out);
        switch (s.kind) {
        case PURE:
            kernels::of(s.op->id).quad(*s.op, count, reg(s.in[0]), reg(s.in[1]), reg(s.in[2]), o);
            break;
        case VARIABLE: {
            // The column is looked up again only where the series changes between entries.
            const std::int32_t v = s.op->variable;
            const Data_series* last = nullptr;
            const double* values = nullptr;
            std::int64_t rows = -1;
            for (std::size_t e = 0; e < count; ++e) {
                const Data_series* series = series_at(data, entries[e].series);
                if (series != last || e == 0) {
                    last = series;
                    rows = -1;
                    if (series && v >= 0 && v < series->column_count()) {
                        const auto& column = series->columns[static_cast<std::size_t>(v)];
                        values = column.data();
                        rows = std::min<std::int64_t>(series->row_count(), static_cast<std::int64_t>(column.size()));
                    }
                }
                o[e] = rows >= 0 ? x4::gather_x4(values, rows, entries[e].rows.data(), 0) : nan_x4();
            }
            break;
        }
        case COLUMN:
            for (std::size_t e = 0; e < count; ++e)
                o[e] = series_at(data, entries[e].series)
                           ? x4::column_window(*s.op, data, entries[e].series, entries[e].rows.data(), *s.context)
                           : nan_x4();
            break;
        case AGGREGATE: {
            Lanes_x4 v;
            s.node->aggregate_x4(v, data, *s.context, *solution_, 0);
            std::fill(o, o + count, v);
            break;
        }
        case TREE:
            for (std::size_t e = 0; e < count; ++e) {
                const evo::Predictor_entry& entry = entries[e];
                // An entry naming no series still gets the values that do not read it.
                o[e] = quad_row_value(*s.node, quad_frame(data, entry.series, entry.rows.data(), *s.context, *solution_, 0));
            }
            break;
        }
    }
    std::copy(reg(result_), reg(result_) + count, out);
}

}  // namespace math
