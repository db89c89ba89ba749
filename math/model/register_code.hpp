#pragma once
// Register code: the flat, fixed-length form in which the search stores an equation.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "math/model/expression.hpp"
#include "math/model/op.hpp"
#include "math/model/stop_request.hpp"

namespace math {

class Rand48;
enum class Expansion : bool;

struct RegisterOp {
    Op op;
    std::array<std::int32_t, 3> args{{0, 0, 0}};

    RegisterOp() = default;
    RegisterOp(const Op& o, std::int32_t a0 = 0, std::int32_t a1 = 0, std::int32_t a2 = 0)
        : op(o), args{{a0, a1, a2}} {}

    // Mutation of instruction k of an equation with the given context (defined in
    // search/variation/): operator, value, integer, variable, index and, from k = 2 on, each
    // argument change with chance r, in that order. True when any field now differs.
    bool mutate(int k, double r, Rand48& g, const Context& context);
};

// Largest tree that decoding builds; deeper sharing in a code is refused above it.
constexpr std::size_t max_decoded_nodes = 1u << 20;
// Tallest tree that decoding builds, counted in nodes from the root down to a leaf. Trees are
// walked, printed, evaluated and destroyed recursively, one stack frame per level; the bound
// matches the tallest tree the text reader builds.
constexpr std::size_t max_decoded_height = 2000;

class Bytecode {
public:
    std::vector<RegisterOp> ops;

    // Appends the tree's instructions; returns the index of the root's instruction.
    // Precondition: every node has at least arity(id) children (see has_enough_children).
    int encode(const Expression& tree);
    // The tree that instruction i computes. Throws std::length_error when that tree would hold
    // more than max_decoded_nodes nodes.
    Expression decode(int i) const;
    // Number of nodes of the tree that instruction i computes, saturated at SIZE_MAX.
    std::size_t decoded_size(int i) const;
    // The same count by register arity for the node count of a solution, saturated at INT_MAX;
    // 0 for an index outside the code, and an argument that names no earlier instruction
    // counts nothing.
    int subtree_size(int i) const;
    // Number of levels of the tree that instruction i computes (1 for a leaf).
    std::size_t decoded_height(int i) const;
    // True when instruction i decodes within max_decoded_nodes and max_decoded_height.
    bool decodable(int i) const;
    // Resizes flags to the instruction count; 1 where the root depends on the instruction.
    void mark_used(std::vector<char>& flags) const;
    // True when instructions a and b compute the same tree.
    bool same_instruction(int a, int b) const;
    // Merges instructions that compute the same tree and drops those the root does not use.
    void compact();

    // Grows the code to target instructions that the root does not use, drawing positions and
    // leaves from g and the context; leaves an empty code or one not shorter than target alone.
    void pad(int target, Rand48& g, const Context& context);
    // Brings the code to exactly n instructions: compacted when longer, then padded from g and
    // the context when shorter. True when it now has n instructions.
    bool fit_length(int n, Rand48& g, const Context& context);

    // Appends the infix text of instruction j and of the instructions it refers to; equation
    // calls are always written in call form.
    void print(int j, std::string& out, const Context& context, const char* format, bool parenthesize) const;

    int size() const noexcept { return static_cast<int>(ops.size()); }
    bool empty() const noexcept { return ops.empty(); }

    // Class numbers: equal numbers exactly where two instructions compute the same tree.
    std::vector<int> instruction_classes() const;

    // Runs the instructions whose used flag is set on two-lane values, with the call's
    // arguments as the variables and the called equation's context; returns the root's lanes
    // (NaN for a code without instructions).
    __m128d& evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                         const Call_slots_x2& args, const Context& called,
                         const std::vector<char>& used) const;
    __m128d& evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                         const Counted_slots_x2& args, const Context& called,
                         const std::vector<char>& used) const;
    // The same on four-lane single-precision values.
    Lanes_x4& evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                          const Call_slots_x4& args, const Context& called,
                          const std::vector<char>& used) const;
    Lanes_x4& evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                          const Counted_slots_x4& args, const Context& called,
                          const std::vector<char>& used) const;
};

// True when instruction b uses the result of instruction a (or a == b), over a valid code.
bool code_depends_on(const Bytecode& code, int a, int b);

// True when every node of the tree has at least as many children as its register arity, so
// that it may be encoded.
bool has_enough_children(const Expression& tree) noexcept;

// Checks register code that arrives from outside: non-empty, ids 0..82, every argument that is
// read below the instruction's own position, and a decoded tree within max_decoded_nodes and
// max_decoded_height. Returns an empty string when valid, otherwise the reason.
std::string validate_code(const Bytecode& code);
// The same for code that arrives with its used flags, which must hold one flag per instruction.
std::string validate_code(const Bytecode& code, const std::vector<char>& used);

}  // namespace math

namespace evo {

class Settings;
class Solution;

// One equation of a solution: register code and one used flag per instruction.
class Solution_equation {
public:
    math::Bytecode code;
    std::vector<char> used;

    // Search-layer operations (they read the settings; defined in search/).

    // Replaces the code by solution_ops random instructions for equation i of a solution of
    // these settings and recomputes the used flags.
    void randomize(int i, math::Rand48& g, const Settings& settings);
    // Makes the code use only what equation i's context allows; true when anything changed.
    bool repair_ops(int i, math::Rand48& g, const Settings& settings);
    // Tests every used instruction's descendants against the nesting rules and, with
    // probability p per test, redraws or shortcuts what breaks them; true when the code changed.
    bool repair_nesting(int i, double p, math::Rand48& g, const Settings& settings);
    // Copies the shorter side of a random cut from other (equation i of a solution of the same
    // search, at least as long), then repairs the operators and the used flags. An equation
    // whose context has no variables is left alone and draws nothing.
    void crossover(int i, const Solution_equation& other, math::Rand48& g, const Settings& settings);
    // Mutation of equation i of solution, which is the solution holding this equation, at rate
    // r (defined in search/variation/). An equation without variables is only redrawn, with
    // chance r. Sets wants_constant_search when a simplification rewrote the equation, and never
    // clears it. True when the equation changed.
    // A simplification under way looks at the stop request (see simplify).
    bool mutate(int i, double r, math::Rand48& g, const Settings& settings, const Solution& solution,
                bool& wants_constant_search, const math::Stop_request* stop = nullptr);
    // Replaces each used instruction that is not a constant, with chance r / 4, by its value at
    // one random training row, read through the target's last call of equation i; skipped
    // without further draws when the target does not call it or the drawn series has no rows.
    // True when any instruction was frozen.
    bool freeze_subexpressions(int i, double r, math::Rand48& g, const Settings& settings, const Solution& solution);
    // Each instruction mutated in turn, each followed by the chance r for each of the first two
    // arguments of the next instruction to skip one level of the tree. True when anything changed.
    bool mutate_instructions(double r, math::Rand48& g, const math::Context& context);
    // Freezes the divisor of every used division whose sampled values, at four random rows of a
    // random training series, reach zero or both signs, into their mean. True when any did.
    bool guard_divisions(int i, math::Rand48& g, const Settings& settings, const Solution& solution);
    // Simplifies equation i on the settings' working data and keeps the code's length, cutting
    // a result that does not fit and ending it with a drawn instruction; g serves only that
    // fallback. Recomputes the used flags; true when the code was replaced. Given a stop
    // request, throws Work_abandoned once it is set, the code untouched.
    bool simplify(int i, math::Rand48& g, const Settings& settings, math::Expansion expansion,
                  const math::Stop_request* stop = nullptr);

    // Installs a new code and recomputes the used flags from it.
    void set_code(math::Bytecode new_code) {
        code = std::move(new_code);
        update_used();
    }

    // Hash of the expression tree rooted at instruction k (0 when k names no instruction). A
    // shared instruction is hashed once per call however many paths reach it; an argument that
    // names no earlier instruction enters as 0.
    std::uint32_t hash_instruction(int k) const;

    // True when instruction b uses the result of instruction a, or a == b.
    bool depends_on(int a, int b) const { return math::code_depends_on(code, a, b); }
    // Recomputes the used flags from the code.
    void update_used() { code.mark_used(used); }
    // True when instruction k's used flag is set.
    bool is_used(int k) const noexcept {
        return k >= 0 && static_cast<std::size_t>(k) < used.size() && used[static_cast<std::size_t>(k)];
    }
    // True when an instruction whose used flag is set is variable leaf v.
    bool uses_variable(int v) const noexcept;
    // True when some used instruction receives, directly or through other instructions, the
    // result of an operator the nesting rules do not allow below it.
    bool has_invalid_nesting() const;
};

}  // namespace evo
