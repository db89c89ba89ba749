// Random generation of an equation and the two repairs that generation and mutation share.
// Every draw here is part of the search's reproducibility: the order and number of draws are
// fixed.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/nesting.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "search/equation_repairs.hpp"
#include "search/settings.hpp"
#include "search/thread_scratch.hpp"

namespace evo {

namespace {

// The working flags of the two repairs, kept by each thread from call to call; each call starts
// them as a fresh vector would be.
struct Descendant_flags;
struct Walked_flags;

bool allows(const std::vector<math::op::OP_ID>& list, int id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The ids of an allowed list as bits, for the test of every walked instruction; an id beyond
// the bits is looked up in the list.
class Allowed_ids {
public:
    explicit Allowed_ids(const std::vector<math::op::OP_ID>& list) : list_(list) {
        for (const math::op::OP_ID id : list)
            if (in_bits(id)) bits_[static_cast<unsigned>(id) >> 6] |= std::uint64_t{1} << (static_cast<unsigned>(id) & 63u);
    }
    // True when id is on the list.
    bool contains(int id) const {
        if (!in_bits(id)) return allows(list_, id);
        return (bits_[static_cast<unsigned>(id) >> 6] >> (static_cast<unsigned>(id) & 63u)) & 1u;
    }

private:
    static bool in_bits(int id) noexcept { return id >= 0 && id < 128; }
    const std::vector<math::op::OP_ID>& list_;
    std::uint64_t bits_[2] = {0, 0};
};

// Equation i's context; settings without one for equation i are outside what generation serves.
const math::Context& equation_context(const Settings& settings, int i) {
    return settings.context.equation_contexts.at(static_cast<std::size_t>(i));
}

// Marks, below instruction e, every instruction that e reaches through its arguments.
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
    if (e < 0 || e >= code.size()) return;
    mark_arguments(e);
    for (int x = e - 1; x >= 0; --x)
        if (below[static_cast<std::size_t>(x)]) mark_arguments(x);
}

// The constant-only ending of an equation without variables.
void end_without_variables(math::Bytecode& code, int n, const Function_options& options, math::Rand48& g) {
    auto option = [&](int id) {
        return static_cast<std::size_t>(id) < options.ops.size() ? options.ops[static_cast<std::size_t>(id)] : Op_options{};
    };
    const Op_options c = option(math::op::CONSTANT), integer = option(math::op::INTEGER), d = option(math::op::DIVIDE);
    math::RegisterOp& last = code.ops.back();
    auto integer_case = [&] {
        if (n > 2 && d.enabled && g.uniform01() < 0.2) {
            last.op.id = math::op::DIVIDE;
            last.args[0] = 0;
            last.args[1] = 1;
            code.ops[0].op.id = math::op::INTEGER;
            code.ops[1].op.id = math::op::INTEGER;
        } else {
            last.op.id = math::op::INTEGER;
        }
    };
    if (c.enabled) {
        if (integer.enabled && !(integer.weight >= c.weight) && !(g.uniform01() < 0.75))
            integer_case();
        else
            last.op.id = math::op::CONSTANT;
    } else if (integer.enabled) {
        integer_case();
    }
}

// (x_v - interquartile mean) * (1 / interquartile range) at positions o+1 .. o+5.
void write_standardised_variable(math::Bytecode& code, int n, int variables, const Settings& settings,
                                 math::Rand48& g) {
    const int o = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(n - 9)));
    const int v = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(variables)));
    const auto& data = settings.working_data;
    const int k = data.series.empty() ? 0 : data.series.front().column_count();
    const std::uint32_t z = k > 0 ? g.uniform_index(static_cast<std::uint32_t>(k)) : g.next();
    math::Statistics s{0, 0, 0, 0, 0, 0, 0};
    if (z < data.column_statistics.size()) s = data.column_statistics[z];
    auto at = [&](int p) -> math::RegisterOp& { return code.ops[static_cast<std::size_t>(p)]; };
    at(o + 1).op.id = math::op::CONSTANT;
    at(o + 1).op.value = -s.iq_mean;
    at(o + 2).op.id = math::op::VARIABLE;
    at(o + 2).op.variable = v;
    at(o + 3).op.id = math::op::ADD;
    at(o + 3).args[0] = o + 1;
    at(o + 3).args[1] = o + 2;
    at(o + 4).op.id = math::op::CONSTANT;
    at(o + 4).op.value = 1.0 / s.iqr;
    at(o + 5).op.id = math::op::MULTIPLY;
    at(o + 5).args[0] = o + 4;
    at(o + 5).args[1] = o + 3;
}

// Rounds half away from zero; 0 for NaN or a value not strictly inside the int range.
std::int32_t round_to_integer(double v) noexcept {
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
    return static_cast<std::int32_t>(r);
}

}  // namespace

void Solution_equation::randomize(int i, math::Rand48& g, const Settings& settings) {
    const math::Context& ci = equation_context(settings, i);
    const Function_options& options = settings.function_options.at(static_cast<std::size_t>(i));
    const int n = settings.solution_ops;
    const int variables = ci.variable_count;
    code.ops.assign(static_cast<std::size_t>(std::max(n, 0)), math::RegisterOp());
    for (int k = 0; k < n; ++k) {
        math::RegisterOp& r = code.ops[static_cast<std::size_t>(k)];
        r.op = ci.random_op(k, g);
        for (auto& a : r.args) a = k >= 2 ? static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(k))) : 0;
    }
    if (n >= 1 && variables == 0) end_without_variables(code, n, options, g);
    if (n > 20 && variables > 0 && (g.next() & 1u)) write_standardised_variable(code, n, variables, settings, g);
    repair_nesting(i, 1.0, g, settings);
    code.mark_used(used);
    repair_ops(i, g, settings);
    code.mark_used(used);
}

bool Solution_equation::repair_nesting(int i, double p, math::Rand48& g, const Settings& settings) {
    code.mark_used(used);
    return repair_nesting_on_current_flags(*this, i, p, g, settings);
}

bool repair_nesting_on_current_flags(Solution_equation& equation, int i, double p, math::Rand48& g,
                                     const Settings& settings) {
    math::Bytecode& code = equation.code;
    std::vector<char>& used = equation.used;
    const math::Context& ci = equation_context(settings, i);
    bool changed = false;
    const int n = code.size();
    Thread_scratch<std::vector<char>, Descendant_flags> scratch;
    std::vector<char>& below = scratch.get();
    below.clear();
    for (int j = 1; j < n; ++j) {
        const int id = code.ops[static_cast<std::size_t>(j)].op.id;
        if ((id >= math::op::CONSTANT && id <= math::op::DIVIDE) || !used[static_cast<std::size_t>(j)]) continue;
        bool flag = false;
        for (int l = 0; l < math::op::arity(code.ops[static_cast<std::size_t>(j)].op.id); ++l) {
            int described = -1;  // the argument whose descendants `below` holds
            for (int m = 0; m < j && l < math::op::arity(code.ops[static_cast<std::size_t>(j)].op.id); ++m) {
                math::RegisterOp& rj = code.ops[static_cast<std::size_t>(j)];
                const int e = rj.args[static_cast<std::size_t>(l)];
                const bool direct = m == e;
                if (!direct) {
                    // Changes to instructions below m cannot change whether m lies below e, so
                    // the set is recomputed only when instruction j itself changed.
                    if (e != described) {
                        mark_descendants(code, e, below);
                        described = e;
                    }
                    if (static_cast<std::size_t>(m) >= below.size() || !below[static_cast<std::size_t>(m)]) continue;
                }
                if (g.uniform01() >= p) continue;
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
        // Every edit above raises the flag: the used flags stay current from here on.
        if (flag) code.mark_used(used);
    }
    return changed;
}

bool Solution_equation::repair_ops(int i, math::Rand48& g, const Settings& settings) {
    // The flags held on entry decide what is walked, whether they match the code or not.
    const bool changed = repair_ops_on_current_flags(*this, i, g, settings);
    if (!changed) code.mark_used(used);
    return changed;
}

bool repair_ops_on_current_flags(Solution_equation& equation, int i, math::Rand48& g, const Settings& settings) {
    namespace op = math::op;
    math::Bytecode& code = equation.code;
    std::vector<char>& used = equation.used;
    const math::Context& ctx = equation_context(settings, i);
    const auto& allowed = ctx.allowed_ops;
    const Allowed_ids allowed_ids(allowed);
    bool integers_to_constants = false, constants_to_integers = false, expand_powers = false, keep_negations = true;
    if (!allowed.empty()) {
        integers_to_constants = !allowed_ids.contains(op::INTEGER) && allowed_ids.contains(op::CONSTANT);
        constants_to_integers = allowed_ids.contains(op::INTEGER) && !allowed_ids.contains(op::CONSTANT);
        expand_powers = allowed_ids.contains(op::MULTIPLY) && !allowed_ids.contains(op::POW);
        keep_negations = allowed_ids.contains(op::NEGATE) || allowed_ids.contains(op::CONSTANT) ||
                         allowed_ids.contains(op::INTEGER) || allowed_ids.contains(op::SUBTRACT);
    }
    // The flags held on entry decide what is walked, until the code is replaced.
    Thread_scratch<std::vector<char>, Walked_flags> scratch;
    std::vector<char>& flags = scratch.get();
    flags = used;
    bool changed = false;
    for (int k = 0; k < code.size(); ++k) {
        if (!flags.empty() && static_cast<std::size_t>(k) < flags.size() && !flags[static_cast<std::size_t>(k)]) continue;
        math::RegisterOp& r = code.ops[static_cast<std::size_t>(k)];
        bool convert_numbers = true;
        if (r.op.id == op::NEGATE) {
            const int a = r.args[0];
            const bool folds = a >= 0 && a < k &&
                               (code.ops[static_cast<std::size_t>(a)].op.id == op::CONSTANT ||
                                code.ops[static_cast<std::size_t>(a)].op.id == op::INTEGER);
            if (folds) {
                r = code.ops[static_cast<std::size_t>(a)];
                r.op.value = -r.op.value;
                r.op.integer = r.op.integer == INT_MIN ? 2147483646 : -r.op.integer;
                changed = true;
            } else if (keep_negations) {
                continue;
            } else {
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
        if (expand_powers && r.op.id == op::POW && !code.empty() && code.decodable(code.size() - 1)) {
            math::Expression tree = math::Expression::from_bytecode(code);
            if (tree.expand_integer_powers(settings.solution_ops)) {
                math::Bytecode fresh;
                fresh.encode(tree);
                if (fresh.size() > code.size()) fresh.compact();
                if (fresh.size() < code.size()) fresh.pad(code.size(), g, ctx);
                // A product of many factors encodes as a chain: code taller than decoding
                // allows is dropped like code of the wrong length.
                if (fresh.size() == code.size() && fresh.decoded_height(fresh.size() - 1) <= math::max_decoded_height) {
                    code = std::move(fresh);
                    // The old flags describe instructions that are gone.
                    if (!flags.empty()) code.mark_used(flags);
                    changed = true;
                    k = -1;  // start the walk again
                    continue;
                }
            }
        }
        if (!allowed.empty() && !allowed_ids.contains(r.op.id)) {
            r.op.id = ctx.random_op_id(k, g);
            changed = true;
        }
    }
    // Unchanged code keeps the flags it came with.
    if (changed) code.mark_used(used);
    return changed;
}

}  // namespace evo
