// The mutation path against the forms it had before its draws were compared in integers and its
// used flags were kept instead of recomputed: the reference forms below are those forms, and
// every case compares codes, flags, answers and generator states bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/context.hpp"
#include "math/model/nesting.hpp"
#include "math/model/normal_draw.hpp"
#include "math/model/rand48.hpp"
#include "math/model/random_int_step.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/model/uniform_int.hpp"
#include "math/simplify/rule_loop.hpp"
#include "search/equation_repairs.hpp"
#include "search/scoring/scoring_context.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

namespace reference {

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives ceil(-3.0) = -3. A NaN fails both
// comparisons and, like anything outside the int32 range, returns INT32_MIN; -2147483648.0 itself
// is in range here, but 2147483647.5 rounds to 2147483648.0 and is not.
std::int32_t nearest_integer(double v) {
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

// Both range ends become 0, so the INT32_MIN that nearest_integer returns for NaN or out-of-range
// values is finally stored as 0.
void clear_range_end(std::int32_t& field) {
    if (field == INT32_MIN || field == INT32_MAX) field = 0;
}

// A valid old index takes a draw from count - 1 slots and steps over itself, so it never comes
// back: with count 3 and old 1, w = 0 gives 0 and w = 1 gives 2. An invalid old index, for example
// -1 or 7, draws from all count slots.
std::int32_t other_small_index(math::Rand48& g, std::int32_t old, std::int32_t count) {
    if (old >= 0 && old < count) {
        auto w = static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(count - 1)));
        return w >= old ? w + 1 : w;
    }
    return static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(count)));
}

// NaN counts as equal to NaN here, so a NaN value that no draw touched is not reported as a
// change; -0.0 and 0.0 also count as equal.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_fields(const math::RegisterOp& a, const math::RegisterOp& b) {
    return a.op.id == b.op.id && same_value(a.op.value, b.op.value) && a.op.integer == b.op.integer &&
           a.op.variable == b.op.variable && a.op.index == b.op.index && a.args == b.args;
}

// The draw order is fixed: one chance each for the operator, value, integer, variable (only above
// one variable) and index, then one per argument from k = 2 on. Every chance takes its draw even
// when it does not come up. With r NaN, no `uniform01() < r` holds, so only the generator
// advances.
bool mutate_op(math::RegisterOp& self, int k, double r, math::Rand48& g, const math::Context& context) {
    math::Op& op = self.op;
    // The copy taken before any draw lets the return value compare all fields, including
    // arguments, after the step.
    const math::RegisterOp saved = self;
    if (g.uniform01() < r) op.id = context.random_op_id(k, g);
    if (g.uniform01() < r) op.value = op.value + math::normal_draw(g, 0.0, 0.1);
    if (g.uniform01() < r) {
        // The integer moves in one of three ways: a random step between 0 and 10 from its current
        // value, a shift by a small nonzero amount, or the rounded value.
        switch (g.uniform_index(3)) {
        case 0: op.integer = math::random_int_step(g, 0.0, 10.0, op.integer); break;
        case 1: {
            const int w = static_cast<int>(g.uniform_index(4)) - 2;
            // Skipping 0 gives d in {-2, -1, 1, 2}: w = 0 becomes 1 and w = 1 becomes 2.
            const int d = w >= 0 ? w + 1 : w;
            // The sum is taken in unsigned arithmetic so that it wraps instead of overflowing:
            // INT32_MAX + 1 wraps to INT32_MIN, which clear_range_end then turns into 0.
            op.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(op.integer) + static_cast<std::uint32_t>(d));
            break;
        }
        default: op.integer = nearest_integer(op.value); break;
        }
    }
    const std::int32_t variables = context.variable_count;
    if (variables > 1 && g.uniform01() < r) op.variable = other_small_index(g, op.variable, variables);
    if (g.uniform01() < r) {
        // A negative index draws afresh. A non-negative one draws from one value fewer and steps
        // over itself, so with old index 5 a draw of 5 becomes 6 and 5 cannot return.
        if (op.index < 0) {
            op.index = static_cast<std::int32_t>(math::uniform_int_to(g, 0x7FFFFFFFu));
        } else {
            const auto w = static_cast<std::int32_t>(math::uniform_int_to(g, 0x7FFFFFFEu));
            op.index = w >= op.index ? w + 1 : w;
        }
    }
    // Runs after every draw, so range ends set by a draw or already present in the input never
    // survive in these three fields.
    clear_range_end(op.integer);
    clear_range_end(op.variable);
    clear_range_end(op.index);
    // Only from k = 2 do two earlier instructions exist, so only then is there another argument to
    // move to. Each redraw picks among instructions 0 to k - 1.
    if (k >= 2)
        for (auto& a : self.args)
            if (g.uniform01() < r) a = other_small_index(g, a, k);
    // A redraw that lands on the value it replaced reports no change.
    return !same_fields(saved, self);
}

// Walks the instructions in order. Each one is mutated and its arguments are clamped. Then, with
// chance r per slot, the first two argument slots of the next instruction may skip one level and
// read an argument of the instruction they pointed to.
bool mutate_instructions(Solution_equation& e, double r, math::Rand48& g, const math::Context& context) {
    math::Bytecode& code = e.code;
    bool changed = false;
    const int n = code.size();
    for (int k = 0; k < n; ++k) {
        math::RegisterOp& current = code.ops[static_cast<std::size_t>(k)];
        // mutate_op stands to the left of ||, so it runs, and takes its draws, even after an
        // earlier change; written the other way, the short circuit would skip those draws.
        changed = mutate_op(current, k, r, g, context) || changed;
        // Arguments must point to earlier instructions. Anything negative or at k and beyond
        // becomes 0, so instruction 0 ends with all arguments 0.
        for (auto& a : current.args)
            if (a < 0 || a >= k) a = 0;
        if (k + 1 >= n) break;
        math::RegisterOp& next = code.ops[static_cast<std::size_t>(k + 1)];
        // A leaf next instruction takes no rerouting draws at all.
        if (math::op::arity(next.op.id) <= 0) continue;
        // Only the first two slots are rerouted. The coin is drawn only after the chance has come
        // up.
        for (std::size_t j = 0; j < 2; ++j) {
            if (!(g.uniform01() < r)) continue;
            const std::size_t b = g.coin() ? 1 : 0;
            std::int32_t& a = next.args[j];
            // The next instruction's arguments are not yet clamped, so only a slot that points at
            // or below k is rerouted. It then reads ops[a].args[b], which is already clamped below
            // a or 0: a slot pointing at 3 whose ops[3].args[1] is 1 now reads 1. The step counts
            // as a change whether or not the slot moved.
            if (a >= 0 && a <= k) a = code.ops[static_cast<std::size_t>(a)].args[b];
            changed = true;
        }
    }
    return changed;
}

// Marks in below every instruction under e that e reaches through its arguments. Arguments only
// point backward, so one pass from e - 1 down to 0 reaches all of them. Arity is capped at 3, the
// number of argument slots.
void mark_descendants(const math::Bytecode& code, int e, std::vector<char>& below) {
    below.assign(static_cast<std::size_t>(std::max(e, 0)), 0);
    auto mark_arguments = [&](int x) {
        const math::RegisterOp& r = code.ops[static_cast<std::size_t>(x)];
        const int n = std::min(math::op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) {
            const int a = r.args[static_cast<std::size_t>(k)];
            if (a >= 0 && a < x) below[static_cast<std::size_t>(a)] = 1;
        }
    };
    // The vector is sized before this check, so an index out of range leaves it empty or all zeros
    // and nothing is marked.
    if (e < 0 || e >= code.size()) return;
    mark_arguments(e);
    for (int x = e - 1; x >= 0; --x)
        if (below[static_cast<std::size_t>(x)]) mark_arguments(x);
}

// For each used instruction j outside the CONSTANT to DIVIDE block, each of its arguments, and
// each earlier instruction m that is the argument or lies under it, a chance p starts up to 100
// attempts. An attempt stops when the nesting is allowed. Otherwise it copies m over j with
// probability 0.1, or redraws m's operator.
bool repair_nesting(Solution_equation& eq, int i, double p, math::Rand48& g, const Settings& settings) {
    math::Bytecode& code = eq.code;
    std::vector<char>& used = eq.used;
    const math::Context& ci = settings.context.equation_contexts.at(static_cast<std::size_t>(i));
    // Flags are rebuilt first, so stale input flags do not decide which instructions are examined.
    code.mark_used(used);
    bool changed = false;
    const int n = code.size();
    std::vector<char> below;
    for (int j = 1; j < n; ++j) {
        const int id = code.ops[static_cast<std::size_t>(j)].op.id;
        if ((id >= math::op::CONSTANT && id <= math::op::DIVIDE) || !used[static_cast<std::size_t>(j)]) continue;
        bool flag = false;
        // Arity is read again on every pass because copying m over j can change j's operator and
        // its number of arguments.
        for (int l = 0; l < math::op::arity(code.ops[static_cast<std::size_t>(j)].op.id); ++l) {
            int described = -1;
            for (int m = 0; m < j && l < math::op::arity(code.ops[static_cast<std::size_t>(j)].op.id); ++m) {
                math::RegisterOp& rj = code.ops[static_cast<std::size_t>(j)];
                const int e = rj.args[static_cast<std::size_t>(l)];
                const bool direct = m == e;
                if (!direct) {
                    // The descendants are recomputed only when the argument changes. described =
                    // -1 at the copy below forces a recomputation, because j's arguments are then
                    // m's.
                    if (e != described) {
                        mark_descendants(code, e, below);
                        described = e;
                    }
                    // Instructions that are neither the direct argument nor under it are skipped
                    // without a draw.
                    if (static_cast<std::size_t>(m) >= below.size() || !below[static_cast<std::size_t>(m)]) continue;
                }
                if (g.uniform01() >= p) continue;
                // Each failed attempt costs one draw at the 0.9 test and one operator draw, so the
                // number of draws depends on how soon an allowed operator comes up.
                for (int t = 0; t < 100; ++t) {
                    const math::RegisterOp& rm = code.ops[static_cast<std::size_t>(m)];
                    if (math::is_allowed_nesting(code.ops[static_cast<std::size_t>(j)].op.id, l, rm.op.id, direct)) break;
                    if (g.uniform01() >= 0.9) {
                        code.ops[static_cast<std::size_t>(j)] = rm;
                        flag = true;
                        described = -1;
                        break;
                    }
                    code.ops[static_cast<std::size_t>(m)].op.id = ci.random_op_id(m, g);
                    flag = true;
                }
            }
        }
        changed = changed || flag;
        // Flags are refreshed after each changed instruction, so a later j that is no longer
        // reached is skipped.
        if (flag) code.mark_used(used);
    }
    // This final refresh runs even when nothing changed, so the flags always match the code on
    // return.
    code.mark_used(used);
    return changed;
}

bool allows(const std::vector<math::op::OP_ID>& list, int id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Unlike nearest_integer, both bounds are exclusive and out-of-range or NaN input gives 0
// directly: -2147483648.0 and 2147483647.0 both give 0, while 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_to_integer(double v) {
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
    return static_cast<std::int32_t>(r);
}

// Brings operators in line with the context's allowed list. Negated numbers fold into negative
// numbers, integers and constants convert into each other, integer powers expand into products,
// and any operator still forbidden is redrawn. An empty list disables all of these except folding
// negations.
bool repair_ops(Solution_equation& eq, int i, math::Rand48& g, const Settings& settings) {
    namespace op = math::op;
    math::Bytecode& code = eq.code;
    std::vector<char>& used = eq.used;
    const math::Context& ctx = settings.context.equation_contexts.at(static_cast<std::size_t>(i));
    const auto& allowed = ctx.allowed_ops;
    bool integers_to_constants = false, constants_to_integers = false, expand_powers = false, keep_negations = true;
    if (!allowed.empty()) {
        // Integers become constants only where constants but not integers are allowed, and
        // constants become integers only in the reverse case. With both or neither allowed,
        // numbers stay as they are.
        integers_to_constants = !allows(allowed, op::INTEGER) && allows(allowed, op::CONSTANT);
        constants_to_integers = allows(allowed, op::INTEGER) && !allows(allowed, op::CONSTANT);
        expand_powers = allows(allowed, op::MULTIPLY) && !allows(allowed, op::POW);
        // A negation is kept if any allowed operator can express a sign: negation itself,
        // constants, integers or subtraction.
        keep_negations = allows(allowed, op::NEGATE) || allows(allowed, op::CONSTANT) ||
                         allows(allowed, op::INTEGER) || allows(allowed, op::SUBTRACT);
    }
    // The loop follows this copy of the flags, rebuilt only after a power expansion. eq.used is
    // recomputed once at the end.
    std::vector<char> flags = used;
    bool changed = false;
    for (int k = 0; k < code.size(); ++k) {
        // Empty flags, or positions past their end, mean the instruction is visited anyway.
        if (!flags.empty() && static_cast<std::size_t>(k) < flags.size() && !flags[static_cast<std::size_t>(k)]) continue;
        math::RegisterOp& r = code.ops[static_cast<std::size_t>(k)];
        bool convert_numbers = true;
        if (r.op.id == op::NEGATE) {
            const int a = r.args[0];
            // Only a negation of an earlier constant or integer folds. The copy replaces the
            // negation itself and then still passes the conversions and the allowed check below.
            const bool folds = a >= 0 && a < k &&
                               (code.ops[static_cast<std::size_t>(a)].op.id == op::CONSTANT ||
                                code.ops[static_cast<std::size_t>(a)].op.id == op::INTEGER);
            if (folds) {
                r = code.ops[static_cast<std::size_t>(a)];
                r.op.value = -r.op.value;
                // Negating INT_MIN does not fit in an int, so that case stores 2147483646 instead.
                r.op.integer = r.op.integer == INT_MIN ? 2147483646 : -r.op.integer;
                changed = true;
            } else if (keep_negations) {
                // A negation that does not fold and may be kept skips the conversions and the
                // allowed check.
                continue;
            } else {
                // An unfolded negation that may not be kept skips the number conversions and goes
                // on to the allowed check, which redraws it when NEGATE is not in the list.
                convert_numbers = false;
            }
        }
        if (convert_numbers && integers_to_constants && r.op.id == op::INTEGER) {
            r.op.id = op::CONSTANT;
            r.op.value = static_cast<double>(r.op.integer);
            changed = true;
        }
        if (convert_numbers && constants_to_integers && r.op.id == op::CONSTANT) {
            r.op.id = op::INTEGER;
            r.op.integer = round_to_integer(r.op.value);
            changed = true;
        }
        // Expansion needs a decodable last instruction, because the whole code is decoded into a
        // tree and rebuilt.
        if (expand_powers && r.op.id == op::POW && !code.empty() && code.decodable(code.size() - 1)) {
            math::Expression tree = math::Expression::from_bytecode(code);
            if (tree.expand_integer_powers(settings.solution_ops)) {
                math::Bytecode fresh;
                fresh.encode(tree);
                // The rebuilt code must have exactly the old length: a longer one is compacted, a
                // shorter one is padded with draws from g. If the length still differs or the
                // height limit is exceeded, the old code stays and the instruction falls through
                // to the redraw.
                if (fresh.size() > code.size()) fresh.compact();
                if (fresh.size() < code.size()) fresh.pad(code.size(), g, ctx);
                if (fresh.size() == code.size() && fresh.decoded_height(fresh.size() - 1) <= math::max_decoded_height) {
                    code = std::move(fresh);
                    if (!flags.empty()) code.mark_used(flags);
                    changed = true;
                    // k = -1 restarts the walk at 0 on the new code. The flags are remapped first,
                    // unless they were empty.
                    k = -1;
                    continue;
                }
            }
        }
        // Also catches a POW whose expansion was rejected, because expansion is enabled only when
        // POW is not allowed.
        if (!allowed.empty() && !allows(allowed, r.op.id)) {
            r.op.id = ctx.random_op_id(k, g);
            changed = true;
        }
    }
    code.mark_used(used);
    return changed;
}

// Freezing through a fresh copy of the solution per frozen instruction.
bool freeze_subexpressions(Solution_equation& eq, int i, double r, math::Rand48& g, const Settings& settings,
                           const Solution& solution) {
    // Without a valid index or a target call of this equation, call is null. Then nothing freezes,
    // but each eligible instruction still takes its chance draw.
    const math::Expression* call =
        i < 0 || i >= solution.equation_count() ? nullptr : settings.target.last_call_of_equation(i);
    const math::Data_set& data = settings.training_data;
    bool changed = false;
    for (int k = 0; k < eq.code.size(); ++k) {
        math::Op& o = eq.code.ops[static_cast<std::size_t>(k)].op;
        if (o.id == math::op::CONSTANT || o.id == math::op::INTEGER || !eq.is_used(k)) continue;
        // The chance r / 4 is drawn before the call and series checks, so skipped instructions
        // cost one draw each. At r = 4, every eligible instruction passes.
        if (!(g.uniform01() < r * 0.25) || call == nullptr) continue;
        if (data.series.empty()) continue;
        const auto s = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(data.series.size())));
        const math::Data_series& series = data.series[static_cast<std::size_t>(s)];
        if (series.row_count() <= 0) continue;
        // An empty series costs the series draw but no row draw.
        const int row = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(series.row_count())));
        // Equation i in a copy of the solution ends in instruction k, so evaluating the target's
        // call at the drawn row yields the value of the subexpression at k. The original equation
        // then holds that value as a constant.
        Solution probe = solution;
        Solution_equation& e = probe.equations[static_cast<std::size_t>(i)];
        e.code.ops = eq.code.ops;
        e.code.ops.back() = eq.code.ops[static_cast<std::size_t>(k)];
        e.update_used();
        const double x =
            call->evaluate_scalar(data, s, row, math::Row_ref{&series, row}, settings.context, probe);
        o.id = math::op::CONSTANT;
        o.value = x;
        // Freezing leaves the instruction's arguments unread. Updating the flags here lets is_used
        // skip them for the instructions that follow.
        eq.update_used();
        changed = true;
    }
    return changed;
}

// The equation's mutation with the used flags recomputed after every step.
bool mutate_equation(Solution_equation& eq, int i, double r, math::Rand48& g, const Settings& settings,
                     const Solution& solution, bool& wants_constant_search) {
    // An unknown context or an equation index beyond the solution returns false without a draw.
    const math::Context* context = settings.find_equation_context(i);
    if (context == nullptr || static_cast<std::size_t>(i) >= solution.equations.size()) return false;
    // Without variables the equation is redrawn whole with chance r, or left alone after that one
    // draw.
    if (context->variable_count == 0) {
        if (!(g.uniform01() < r)) return false;
        eq.randomize(i, g, settings);
        return true;
    }
    eq.update_used();
    bool changed = false;
    // Each step that reports a change refreshes the flags before the next step reads them.
    auto note = [&](bool step_changed) {
        if (!step_changed) return;
        eq.update_used();
        changed = true;
    };
    // The chance is r / 16, so it always comes up at r = 16. A coin picks whether the
    // simplification expands. A successful simplification asks the caller for a constant search.
    if (g.uniform01() < r * 0.0625) {
        const math::Expansion expansion = g.coin() ? math::Expansion::on : math::Expansion::off;
        const bool simplified = eq.simplify(i, g, settings, expansion);
        if (simplified) wants_constant_search = true;
        note(simplified);
    }
    // The steps run in this fixed order from one generator: freezing, instruction mutation,
    // division guard, nesting repair at twice the rate, then operator repair. Reordering them
    // changes every later draw.
    note(freeze_subexpressions(eq, i, r, g, settings, solution));
    note(mutate_instructions(eq, r, g, *context));
    note(eq.guard_divisions(i, g, settings, solution));
    note(repair_nesting(eq, i, 2.0 * r, g, settings));
    note(repair_ops(eq, i, g, settings));
    eq.update_used();
    return changed;
}

}  // namespace reference

constexpr int rows = 40;

// Target y = f0(x0, x1) on one series, x0 = row / 8, x1 = (row mod 5) - 2, and y = 3 + 2 x0 - x1;
// the solutions have a second equation, which the target does not call.
Settings make_reference_settings() {
    // Column 0 is x0, column 1 is x1, and the rest is y. Row 13 gives x0 = 1.625, x1 = 1 and y = 3
    // + 3.25 - 1 = 5.25.
    Settings s = make_settings(2,
                               {{rows,
                                 [](int r, int j) {
                                     const double x0 = r / 8.0, x1 = r % 5 - 2.0;
                                     return j == 0 ? x0 : j == 1 ? x1 : 3 + 2 * x0 - x1;
                                 },
                                 {}}},
                               0, 2);
    s.working_data = s.training_data;
    s.function_options.resize(2);
    return s;
}

// Flattens each instruction into eight words and appends the used flags after a ~0 separator, so
// that one comparison covers every field, including unread ones.
std::vector<std::uint64_t> fields(const Solution_equation& e) {
    std::vector<std::uint64_t> out;
    for (const math::RegisterOp& r : e.code.ops) {
        std::uint64_t bits;
        // The value is compared by its bits, because == would fail on NaN and would not tell -0.0
        // from 0.0.
        std::memcpy(&bits, &r.op.value, sizeof bits);
        // The 32-bit fields pass through uint32 so that negative values compare as their bit
        // patterns, without sign extension.
        out.insert(out.end(), {static_cast<std::uint64_t>(r.op.id), bits, static_cast<std::uint32_t>(r.op.integer),
                               static_cast<std::uint32_t>(r.op.variable), static_cast<std::uint32_t>(r.op.index),
                               static_cast<std::uint32_t>(r.args[0]), static_cast<std::uint32_t>(r.args[1]),
                               static_cast<std::uint32_t>(r.args[2])});
    }
    out.push_back(~0ull);
    for (char c : e.used) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Fields a mutation meets only in codes from outside or after long runs: range ends, NaN and
// infinite values, variables and arguments outside the code, stale used flags.
void roughen(Solution_equation& e, math::Rand48& g, bool arguments = true) {
    // Each value, integer, variable and index is replaced with chance 1/4 or 1/6 by an edge case
    // from these tables. The index draws 7 and 5 match the table sizes.
    const double odd_values[] = {NaN, inf, -inf, -0.0, 2147483647.5, -2147483648.7, 1e300};
    const std::int32_t odd_integers[] = {INT32_MIN, INT32_MAX, -1, 0, 7};
    for (std::size_t k = 0; k < e.code.ops.size(); ++k) {
        math::RegisterOp& r = e.code.ops[k];
        if (g.uniform_index(4) == 0) r.op.value = odd_values[g.uniform_index(7)];
        if (g.uniform_index(4) == 0) r.op.integer = odd_integers[g.uniform_index(5)];
        if (g.uniform_index(6) == 0) r.op.variable = odd_integers[g.uniform_index(5)];
        if (g.uniform_index(6) == 0) r.op.index = odd_integers[g.uniform_index(5)];
        // Unread argument slots past the operator's arity only: read ones stay earlier.
        for (int a = std::max(0, math::op::arity(r.op.id)); arguments && a < 3; ++a)
            if (g.uniform_index(5) == 0) r.args[static_cast<std::size_t>(a)] = odd_integers[g.uniform_index(5)];
    }
}

// 0 gives no chance at all. NaN makes every `uniform01() < r` false, so these rates test that
// draws still advance the generator exactly alike.
const double rates[] = {0.0, 0.015, 0.1, 0.5, 1.0, NaN, -1.0};

// Simplification pads its code from a clock-seeded generator: here from a fixed seed, so that
// both forms pad alike.
std::uint32_t fixed_seed(const math::Rand48&) { return 77; }
// Installs fixed_seed for its lifetime and puts back the previous source when destroyed, so later
// tests see the clock again.
struct Fixed_clock_seed {
    Fixed_clock_seed() : previous(math::set_clock_seed_source(&fixed_seed)) {}
    ~Fixed_clock_seed() { math::set_clock_seed_source(previous); }
    math::Clock_seed_source previous;
};

// Every instruction of roughened random equations is mutated by RegisterOp::mutate and by
// reference::mutate_op from generators seeded alike. The changed flag, the generator state and all
// fields must agree.
TEST(MutationReference, InstructionMutationMatchesItsFormerDraws) {
    const Settings settings = make_reference_settings();
    math::Rand48 g(41);
    // Counts 0 and 1 take no variable draw, and 2 and 3 do.
    for (int variables : {0, 1, 2, 3}) {
        math::Context context = settings.context.equation_contexts[0];
        context.variable_count = variables;
        for (int round = 0; round < 400; ++round) {
            const Solution s = make_random_solution(g, settings);
            Solution_equation e = s.equations[0];
            roughen(e, g);
            for (const double r : rates) {
                for (int k = 0; k < e.code.size(); ++k) {
                    math::RegisterOp a = e.code.ops[static_cast<std::size_t>(k)], b = a;
                    // Each instruction gets its own fresh generator, so a mismatch points to the
                    // instruction that caused it.
                    math::Rand48 ga(g.next()), gb = ga;
                    const bool ca = a.mutate(k, r, ga, context);
                    const bool cb = reference::mutate_op(b, k, r, gb, context);
                    ASSERT_EQ(ca, cb) << variables << " " << round << " " << r << " " << k;
                    ASSERT_EQ(ga, gb);
                    Solution_equation ea, eb;
                    // A single instruction wrapped in an equation with empty flags lets fields
                    // compare the instruction alone.
                    ea.code.ops = {a};
                    eb.code.ops = {b};
                    ASSERT_EQ(fields(ea), fields(eb)) << variables << " " << round << " " << r << " " << k;
                }
            }
        }
    }
}

TEST(MutationReference, InstructionsOfAnEquationMatchTheirFormerDraws) {
    const Settings settings = make_reference_settings();
    math::Rand48 g(42);
    // The draws an instruction takes depend on the variable count (a variable draw only above
    // one variable).
    for (const int variables : {0, 1, 2, 3}) {
        math::Context context = settings.context.equation_contexts[0];
        context.variable_count = variables;
        for (int round = 0; round < 300; ++round) {
            const Solution s = make_random_solution(g, settings);
            Solution_equation e = s.equations[round % 2];
            if (round % 3 == 0) roughen(e, g);
            // Arguments outside the code, which the mutation brings back to 0.
            if (round % 5 == 0) e.code.ops[g.uniform_index(static_cast<std::uint32_t>(e.code.size()))].args[1] = -3;
            if (round % 7 == 0) e.code.ops[0].args[0] = 5;
            for (const double r : rates) {
                Solution_equation a = e, b = e;
                math::Rand48 ga(g.next()), gb = ga;
                const bool ca = a.mutate_instructions(r, ga, context);
                const bool cb = reference::mutate_instructions(b, r, gb, context);
                ASSERT_EQ(ca, cb) << variables << " " << round << " " << r;
                ASSERT_EQ(ga, gb) << variables << " " << round << " " << r;
                ASSERT_EQ(fields(a), fields(b)) << variables << " " << round << " " << r;
            }
        }
    }
}

TEST(MutationReference, RepairsMatchTheirFormerForms) {
    using namespace math::op;
    // Apart from the empty list, every list allows MULTIPLY but not POW, so powers expand. The
    // lists without integers or without constants convert numbers one way or the other.
    const std::vector<std::vector<math::op::OP_ID>> lists = {
        {},
        {CONSTANT, VARIABLE, ADD, MULTIPLY},
        {INTEGER, VARIABLE, ADD, MULTIPLY, DIVIDE, NEGATE},
        {CONSTANT, INTEGER, VARIABLE, ADD, SUBTRACT, MULTIPLY, DIVIDE, SIN, EXP, LOG, SQRT},
        {INTEGER, VARIABLE, MULTIPLY, ADD},
    };
    math::Rand48 g(43);
    for (std::size_t l = 0; l < lists.size(); ++l) {
        Settings settings = make_reference_settings();
        // Codes drawn from every operator, repaired towards the list.
        for (auto& c : settings.context.equation_contexts) c.allowed_ops = lists[l];
        // Solutions are drawn with no restriction, so they hold operators that the repairs must
        // then remove.
        Settings drawing = settings;
        for (auto& c : drawing.context.equation_contexts) c.allowed_ops = {};
        for (int round = 0; round < 300; ++round) {
            const Solution s = make_random_solution(g, drawing);
            for (int i = 0; i < 2; ++i) {
                Solution_equation e = s.equations[static_cast<std::size_t>(i)];
                // Unread arguments stay inside the code here: a redrawn operator may read them.
                if (round % 2 == 0) roughen(e, g, false);
                // Every third round the flags are overwritten, all 1 when the round is also a
                // multiple of 4 and all 0 otherwise, so the repairs meet flags that do not match
                // the code.
                if (round % 3 == 0) e.used.assign(e.used.size(), static_cast<char>(round % 4 == 0));
                // One seed per equation and round serves every comparison below, so each pair
                // starts from the same state.
                const std::uint32_t seed = g.next();
                // Both forms of a repair from the same generator state, on the equation as drawn
                // and, for the forms that expect them, on flags that match the code.
                auto same_repair = [&](auto repair, auto former, bool current_flags) {
                    Solution_equation a = e, b = e;
                    if (current_flags) {
                        a.update_used();
                        b.update_used();
                    }
                    math::Rand48 ga(seed), gb(seed);
                    ASSERT_EQ(repair(a, ga), former(b, gb)) << l << " " << round << " " << current_flags;
                    ASSERT_EQ(ga, gb);
                    ASSERT_EQ(fields(a), fields(b)) << l << " " << round << " " << current_flags;
                };
                auto former_ops = [&](Solution_equation& eq, math::Rand48& r) {
                    return reference::repair_ops(eq, i, r, settings);
                };
                // At p = 1 every chance comes up, and the smaller rates leave most candidates
                // unvisited.
                for (const double p : {1.0, 0.3, 0.03}) {
                    auto former = [&](Solution_equation& eq, math::Rand48& r) {
                        return reference::repair_nesting(eq, i, p, r, settings);
                    };
                    same_repair([&](Solution_equation& eq, math::Rand48& r) { return eq.repair_nesting(i, p, r, settings); },
                                former, false);
                    // The same with flags that match the code, as the mutation holds them.
                    same_repair(
                        [&](Solution_equation& eq, math::Rand48& r) {
                            return repair_nesting_on_current_flags(eq, i, p, r, settings);
                        },
                        former, true);
                }
                same_repair([&](Solution_equation& eq, math::Rand48& r) { return eq.repair_ops(i, r, settings); },
                            former_ops, false);
                same_repair(
                    [&](Solution_equation& eq, math::Rand48& r) { return repair_ops_on_current_flags(eq, i, r, settings); },
                    former_ops, true);
            }
        }
    }
}

TEST(MutationReference, EquationMutationMatchesItsFormerForm) {
    // Rates from nothing to every chance (16: simplification and freezing come up too), over
    // random solutions, roughened ones, and operator lists that the repairs enforce.
    using namespace math::op;
    const std::vector<std::vector<math::op::OP_ID>> lists = {
        {}, {CONSTANT, VARIABLE, ADD, MULTIPLY, DIVIDE}, {INTEGER, VARIABLE, ADD, MULTIPLY, NEGATE, SIN}};
    // Fixes the padding seed for the whole test, so simplification draws alike in both forms.
    const Fixed_clock_seed clock_seed;
    math::Rand48 g(44);
    for (const auto& list : lists) {
        Settings settings = make_reference_settings();
        for (auto& c : settings.context.equation_contexts) c.allowed_ops = list;
        for (int round = 0; round < 150; ++round) {
            Solution s = make_random_solution(g, settings);
            // Only equation 1, which the target does not call, is roughened.
            if (round % 3 == 0) roughen(s.equations[1], g);
            // At 16, simplification's chance r / 16 is 1 and freezing's r / 4 is 4, so both always
            // come up.
            for (const double r : {0.0, 0.015, 0.1, 0.5, 1.0, 16.0}) {
                for (int i = 0; i < 2; ++i) {
                    Solution a = s, b = s;
                    bool wa = false, wb = false;
                    const std::uint32_t seed = g.next();
                    math::Rand48 ga(seed), gb(seed);
                    // Each form receives its own copy of the solution as context, since freezing
                    // evaluates the solution it is given.
                    const bool ca = a.equations[static_cast<std::size_t>(i)].mutate(i, r, ga, settings, a, wa);
                    const bool cb = reference::mutate_equation(b.equations[static_cast<std::size_t>(i)], i, r, gb,
                                                               settings, b, wb);
                    ASSERT_EQ(ca, cb) << round << " " << r << " " << i;
                    ASSERT_EQ(wa, wb);
                    ASSERT_EQ(ga, gb) << round << " " << r << " " << i;
                    // Both equations are compared, so a step that touches the wrong equation shows
                    // up too.
                    for (int q = 0; q < 2; ++q)
                        ASSERT_EQ(fields(a.equations[static_cast<std::size_t>(q)]),
                                  fields(b.equations[static_cast<std::size_t>(q)]))
                            << round << " " << r << " " << i;
                }
            }
        }
    }
}

TEST(MutationReference, CrossoverLeavesFlagsThatMatchTheCode) {
    const Settings settings = make_reference_settings();
    math::Rand48 g(45);
    for (int round = 0; round < 200; ++round) {
        const Solution a = make_random_solution(g, settings), b = make_random_solution(g, settings);
        Solution_equation e = a.equations[0];
        e.crossover(0, b.equations[0], g, settings);
        std::vector<char> flags;
        // Flags rebuilt from scratch must equal those that crossover leaves behind.
        e.code.mark_used(flags);
        ASSERT_EQ(e.used, flags) << round;
    }
}

}  // namespace
