// Mutation of a solution: random edits of instructions and arguments, subexpressions frozen into
// constants taken from the data, divisions guarded against divisors that reach zero,
// simplification and repairs, the coefficient refit and the constant search. Every draw here is
// part of the search's reproducibility: the order and number of draws are fixed.

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "math/data/data_set.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/context.hpp"
#include "math/model/normal_draw.hpp"
#include "math/model/rand48.hpp"
#include "math/model/random_int_step.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/model/uniform_int.hpp"
#include "math/simplify/rule_loop.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/equation_repairs.hpp"
#include "search/settings.hpp"
#include "search/thread_scratch.hpp"

namespace math {

namespace {

// The nearest integer, halves away from zero; INT_MIN for NaN or a value outside the int range,
// tested before converting since converting such a value is undefined.
std::int32_t nearest_integer(double v) noexcept {
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

bool at_range_end(std::int32_t field) noexcept { return field == INT32_MIN || field == INT32_MAX; }

// An integer field that lands on an end of the int range means "unset", stored as 0.
void clear_range_end(std::int32_t& field) noexcept {
    if (at_range_end(field)) field = 0;
}

// Whether any of the three integer fields is on an end of the int range; checked for nearly
// every instruction a mutation passes over, so without branches.
bool has_range_end(const Op& op) noexcept {
    return at_range_end(op.integer) | at_range_end(op.variable) | at_range_end(op.index);
}

// The three integer fields so cleared.
void clear_range_ends(Op& op) noexcept {
    clear_range_end(op.integer);
    clear_range_end(op.variable);
    clear_range_end(op.index);
}

// A uniformly drawn value of [0, count - 1] other than old when old is one of them (count - 1
// candidates), else any of them.
std::int32_t other_small_index(Rand48& g, std::int32_t old, std::int32_t count) noexcept {
    if (old >= 0 && old < count) {
        auto w = static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(count - 1)));
        return w >= old ? w + 1 : w;
    }
    return static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(count)));
}

bool same_value(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

// Every field, read by the operator or not: mutation reports any edit.
bool same_fields(const RegisterOp& a, const RegisterOp& b) noexcept {
    return a.op.id == b.op.id && same_value(a.op.value, b.op.value) && a.op.integer == b.op.integer &&
           a.op.variable == b.op.variable && a.op.index == b.op.index && a.args == b.args;
}

// Mutation of one instruction at chance c: RegisterOp::mutate with the rate's chance. Nearly
// every draw misses the rate, and an instruction whose draws all miss is only checked for the
// range ends: the copy for the closing comparison is taken at the first edit.
bool mutate_op(RegisterOp& op_record, int k, Rand48::Chance c, Rand48& g, const Context& context) {
    Op& op = op_record.op;
    RegisterOp saved;
    bool edited = false;
    auto edit = [&] {
        if (!edited) saved = op_record;
        edited = true;
    };
    if (g.passes(c)) {
        edit();
        op.id = context.random_op_id(k, g);
    }
    if (g.passes(c)) {
        edit();
        op.value = op.value + normal_draw(g, 0.0, 0.1);
    }
    if (g.passes(c)) {
        edit();
        switch (g.uniform_index(3)) {
        case 0: op.integer = random_int_step(g, 0.0, 10.0, op.integer); break;
        case 1: {
            // A step of -2, -1, +1 or +2, wrapping at the ends of the int range.
            const int w = static_cast<int>(g.uniform_index(4)) - 2;
            const int d = w >= 0 ? w + 1 : w;
            op.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(op.integer) + static_cast<std::uint32_t>(d));
            break;
        }
        default: op.integer = nearest_integer(op.value); break;
        }
    }
    const std::int32_t variables = context.variable_count;
    if (variables > 1 && g.passes(c)) {
        edit();
        op.variable = other_small_index(g, op.variable, variables);
    }
    if (g.passes(c)) {
        edit();
        if (op.index < 0) {
            op.index = static_cast<std::int32_t>(uniform_int_to(g, 0x7FFFFFFFu));
        } else {
            const auto w = static_cast<std::int32_t>(uniform_int_to(g, 0x7FFFFFFEu));
            op.index = w >= op.index ? w + 1 : w;
        }
    }
    if (has_range_end(op)) {
        edit();
        clear_range_ends(op);
    }
    if (k >= 2)
        for (auto& a : op_record.args)
            if (g.passes(c)) {
                edit();
                a = other_small_index(g, a, k);
            }
    return edited && !same_fields(saved, op_record);
}

}  // namespace

bool RegisterOp::mutate(int k, double r, Rand48& g, const Context& context) {
    return mutate_op(*this, k, Rand48::chance(r), g, context);
}

}  // namespace math

namespace evo {

namespace {

struct Mutation_child;

// Arguments, read or not, name earlier instructions (instruction 0's name 0), so that a new
// operator or a shortcut through them never reaches outside the code. Codes the search makes
// already do; this keeps a code from outside with stray unread arguments sound.
// True when any argument was brought back.
bool keep_arguments_earlier(math::RegisterOp& r, int k) noexcept {
    // One unsigned compare per argument finds both a negative one and one at or past k.
    const auto bound = static_cast<std::uint32_t>(k);
    if ((static_cast<std::uint32_t>(r.args[0]) >= bound) + (static_cast<std::uint32_t>(r.args[1]) >= bound) +
            (static_cast<std::uint32_t>(r.args[2]) >= bound) ==
        0)
        return false;
    bool moved = false;
    for (auto& a : r.args)
        if (a < 0 || a >= k) {
            moved = moved || a != 0;
            a = 0;
        }
    return moved;
}

// The target's last call of equation i, through which sampled subexpressions are evaluated;
// none when the target does not call it or the solution lacks it.
const math::Expression* sampling_call(const Settings& settings, const Solution& solution, int i) {
    if (i < 0 || i >= solution.equation_count()) return nullptr;
    return settings.target.last_call_of_equation(i);
}

// A training series and row drawn by remainders, or none when the data have no series or the
// drawn series no rows: then nothing further is drawn.
struct Sampled_series {
    const math::Data_series* series = nullptr;
    int index = 0;
    int rows = 0;
};

Sampled_series draw_series(math::Rand48& g, const math::Data_set& data) {
    if (data.series.empty()) return {};
    const auto s = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(data.series.size())));
    const math::Data_series& series = data.series[static_cast<std::size_t>(s)];
    return {&series, s, series.row_count()};
}

// A copy of the solution in which equation i computes one instruction of this equation: the
// call of equation i in the target then evaluates that subexpression. Only equation i changes
// during one equation's mutation, so the copy is taken once and equation i refreshed per use.
// The copy is the thread's own, kept from call to call.
class Subexpression_probe {
public:
    Subexpression_probe(const Solution& solution, int i) : solution_(solution), i_(static_cast<std::size_t>(i)) {}

    const Solution& rooted_at(const Solution_equation& equation, int k) {
        Solution& copy = scratch_.get();
        if (!copied_) {
            copy = solution_;
            copied_ = true;
        }
        Solution_equation& e = copy.equations[i_];
        e.code.ops = equation.code.ops;
        e.code.ops.back() = equation.code.ops[static_cast<std::size_t>(k)];
        e.update_used();
        return copy;
    }

private:
    const Solution& solution_;
    std::size_t i_;
    Thread_scratch<Solution, Subexpression_probe> scratch_;
    bool copied_ = false;
};

}  // namespace

bool Solution_equation::freeze_subexpressions(int i, double r, math::Rand48& g, const Settings& settings,
                                              const Solution& solution) {
    const math::Expression* call = sampling_call(settings, solution, i);
    const math::Data_set& data = settings.training_data;
    Subexpression_probe probe(solution, i);
    bool changed = false;
    const math::Rand48::Chance freezes = math::Rand48::chance(r * 0.25);
    for (int k = 0; k < code.size(); ++k) {
        math::Op& o = code.ops[static_cast<std::size_t>(k)].op;
        if (o.id == math::op::CONSTANT || o.id == math::op::INTEGER || !is_used(k)) continue;
        if (!g.passes(freezes) || call == nullptr) continue;
        const Sampled_series s = draw_series(g, data);
        if (s.rows <= 0) continue;
        const int row = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(s.rows)));
        const double x = call->evaluate_scalar(data, s.index, row, math::Row_ref{s.series, row}, settings.context,
                                               probe.rooted_at(*this, k));
        o.id = math::op::CONSTANT;
        o.value = x;
        update_used();
        changed = true;
    }
    return changed;
}

namespace {

// mutate_instructions at chance c; touched tells whether the code may differ from before (a
// change, or an argument brought back into the code), so that the caller knows when its used
// flags need recomputing.
bool mutate_instructions_at(math::Bytecode& code, math::Rand48::Chance c, math::Rand48& g,
                            const math::Context& context, bool& touched) {
    bool changed = false, moved = false;
    const int n = code.size();
    // The draws of an instruction that are only compared with the rate: nearly always every one
    // misses, and then the instruction only has its range ends cleared. They are taken first on
    // a copy of the generator; when one passes, the instruction is mutated from the generator
    // as it was, which takes the same draws again and goes on.
    const int rate_draws = context.variable_count > 1 ? 5 : 4;
    math::Rand48 h = g;
    for (int k = 0; k < n; ++k) {
        math::RegisterOp& current = code.ops[static_cast<std::size_t>(k)];
        math::Rand48 probe = h;
        if (probe.any_passes(c, k >= 2 ? rate_draws + 3 : rate_draws)) {
            changed = math::mutate_op(current, k, c, h, context) || changed;
        } else {
            h = probe;
            if (math::has_range_end(current.op)) {
                math::clear_range_ends(current.op);
                changed = true;
            }
        }
        moved = keep_arguments_earlier(current, k) || moved;
        if (k + 1 >= n) break;
        math::RegisterOp& next = code.ops[static_cast<std::size_t>(k + 1)];
        if (math::op::arity(next.op.id) <= 0) continue;
        for (std::size_t j = 0; j < 2; ++j) {
            if (!h.passes(c)) continue;
            const std::size_t b = h.coin() ? 1 : 0;
            // The argument now names what its instruction named: one level of the tree skipped.
            std::int32_t& a = next.args[j];
            if (a >= 0 && a <= k) a = code.ops[static_cast<std::size_t>(a)].args[b];
            changed = true;
        }
    }
    g = h;
    touched = touched || moved || changed;
    return changed;
}

}  // namespace

bool Solution_equation::mutate_instructions(double r, math::Rand48& g, const math::Context& context) {
    bool touched = false;
    return mutate_instructions_at(code, math::Rand48::chance(r), g, context, touched);
}

bool Solution_equation::guard_divisions(int i, math::Rand48& g, const Settings& settings, const Solution& solution) {
    const math::Expression* call = sampling_call(settings, solution, i);
    const math::Data_set& data = settings.training_data;
    Subexpression_probe probe(solution, i);
    bool changed = false;
    for (int c = 1; c < code.size(); ++c) {
        const math::RegisterOp& division = code.ops[static_cast<std::size_t>(c)];
        if (!is_used(c) || division.op.id != math::op::DIVIDE) continue;
        const int d = division.args[1];
        if (d < 0 || d >= c) continue;  // not a valid code: nothing to guard
        math::Op& divisor = code.ops[static_cast<std::size_t>(d)].op;
        if (divisor.id == math::op::CONSTANT || divisor.id == math::op::INTEGER || call == nullptr) continue;
        const Sampled_series s = draw_series(g, data);
        if (s.rows <= 0) continue;
        math::Row_ref_x4 ref;
        ref.series = s.series;
        for (auto& row : ref.rows) row = static_cast<std::int32_t>(math::uniform_int_to(g, static_cast<std::uint32_t>(s.rows - 1)));
        math::Lanes_x4 lanes;
        call->evaluate_x4(lanes, data, s.index, ref.rows, ref, settings.context, probe.rooted_at(*this, d));
        const float y0 = math::lane_x4(lanes, 0), y1 = math::lane_x4(lanes, 1), y2 = math::lane_x4(lanes, 2),
                    y3 = math::lane_x4(lanes, 3);
        auto max2 = [](float a, float b) { return a > b ? a : b; };
        auto min2 = [](float a, float b) { return a < b ? a : b; };
        const float most = max2(max2(y2, y3), max2(y1, y0));
        const float least = min2(min2(y2, y3), min2(y1, y0));
        // A divisor that vanishes or changes sign between the sampled rows becomes their mean.
        if (most >= 0 && least <= 0) {
            const float sum = (y0 + y2) + (y1 + y3);
            divisor.id = math::op::CONSTANT;
            divisor.value = static_cast<double>(sum) * 0.25;
            update_used();
            changed = true;
        }
    }
    return changed;
}

bool Solution_equation::mutate(int i, double r, math::Rand48& g, const Settings& settings, const Solution& solution,
                               bool& wants_constant_search, const Stop_request* stop) {
    const math::Context* context = settings.find_equation_context(i);
    // An equation the settings have no context for is not the search's: left alone.
    if (context == nullptr || static_cast<std::size_t>(i) >= solution.equations.size()) return false;
    if (context->variable_count == 0) {
        if (!(g.uniform01() < r)) return false;
        randomize(i, g, settings);
        return true;
    }
    // The used flags are recomputed once here and then only after a step that may have
    // changed the code without recomputing them itself: simplification, the freezes, the
    // guards and the repairs leave them current.
    update_used();
    bool changed = false;
    if (g.uniform01() < r * 0.0625) {
        const math::Expansion expansion = g.coin() ? math::Expansion::on : math::Expansion::off;
        const bool simplified = simplify(i, g, settings, expansion, stop);
        if (simplified) wants_constant_search = true;
        changed = simplified || changed;
    }
    changed = freeze_subexpressions(i, r, g, settings, solution) || changed;
    bool touched = false;
    changed = mutate_instructions_at(code, math::Rand48::chance(r), g, *context, touched) || changed;
    if (touched) update_used();
    changed = guard_divisions(i, g, settings, solution) || changed;
    changed = repair_nesting_on_current_flags(*this, i, 2.0 * r, g, settings) || changed;
    changed = repair_ops_on_current_flags(*this, i, g, settings) || changed;
    return changed;
}

bool Solution::mutate(double r, math::Rand48& g, const Scoring_context& context) {
    const Settings& settings = *context.settings;
    // Mutated on a copy and installed whole, so that a refused operator draw changes nothing.
    // The copy is the thread's own: it keeps the storage of what it replaces for the next call.
    Thread_scratch<Solution, Mutation_child> scratch;
    Solution& child = scratch.get();
    child = *this;
    bool changed = false;
    bool wants_constant_search = false;
    for (int i = 0; i < child.equation_count(); ++i) {
        // Each equation is up to solution_ops instructions; the copy is dropped when abandoned.
        abandon_if_stopped(context.stop);
        changed = child.equations[static_cast<std::size_t>(i)].mutate(i, r, g, settings, child, wants_constant_search,
                                                                       context.stop) ||
                  changed;
    }
    if (g.uniform01() < r * 0.0625 && child.fit_linear_coefficients(g, context)) {
        wants_constant_search = true;
        changed = true;
    }
    if (wants_constant_search) {
        // Only the constants it keeps matter here: the caller scores the child itself.
        child.score_with_constant_search(g, context);
        changed = true;
    }
    std::swap(*this, child);
    return changed;
}

}  // namespace evo
