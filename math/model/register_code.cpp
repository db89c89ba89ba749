/*
 * Turns expression trees into a flat register code and back, and analyses such codes. Each
 * instruction names its arguments by the positions of earlier instructions, so the last one is the
 * root and one position may be read many times. The analyses therefore walk positions in order and
 * compute sizes and heights per position, before decode expands shared positions into copies.
 * Instruction classes are built bottom-up by hashing operator fields with argument classes, and
 * they find instructions that compute equal trees. compact uses them to merge twins and to drop
 * what the root does not reach.
 */
#include "math/model/register_code.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace math {

// Post-order: the first arity children are encoded before the node, so its arguments always name
// earlier positions. Children beyond the arity are chained as further instructions with the same
// operator. Example: an add over x, y, z gives x at 0, y at 1, add(0,1) at 2, z at 3 and add(2,3)
// at 4, and returns 4. Needs at least arity children at every node, which has_enough_children
// checks.
int Bytecode::encode(const Expression& tree) {
    RegisterOp r(tree.op);
    const int id = tree.op.id;
    // An id outside the table gets no fixed arguments, so all its children go through the chain
    // below.
    const std::size_t n = op::is_valid(id) ? static_cast<std::size_t>(op::arity(id)) : 0;
    for (std::size_t k = 0; k < n; ++k) r.args[k] = encode(tree.children[k]);
    ops.push_back(r);
    int result = size() - 1;
    for (std::size_t k = n; k < tree.children.size(); ++k) {
        const int child = encode(tree.children[k]);
        // The previous result becomes the first argument, so the chain folds left in child order.
        ops.push_back(RegisterOp(tree.op, result, child, 0));
        result = size() - 1;
    }
    return result;
}

// Size of the tree that decoding position i gives: 1 plus its arguments' sizes, counting a shared
// position once per use. Example: x at 0 and multiply(0,0) at 1 give 3. Needs every read argument
// to name an earlier position.
std::size_t Bytecode::decoded_size(int i) const {
    // Sizes are memoised per instruction: a code can reach one instruction along many paths.
    std::vector<std::size_t> sz(static_cast<std::size_t>(i) + 1, 0);
    constexpr std::size_t cap = std::numeric_limits<std::size_t>::max();
    for (int j = 0; j <= i; ++j) {
        const RegisterOp& r = ops[static_cast<std::size_t>(j)];
        std::size_t s = 1;
        const int n = op::arity(r.op.id);
        for (int k = 0; k < n; ++k) {
            const std::size_t c = sz[static_cast<std::size_t>(r.args[k])];
            // Saturates at the largest size_t, because each level that reuses a shared position
            // can double the size, so a few dozen instructions can exceed any counter.
            s = (cap - s < c) ? cap : s + c;
        }
        sz[static_cast<std::size_t>(j)] = s;
    }
    return sz[static_cast<std::size_t>(i)];
}

// A leaf has height 1, and any other instruction is one more than its highest argument.
std::size_t Bytecode::decoded_height(int i) const {
    std::vector<std::size_t> height(static_cast<std::size_t>(i) + 1, 0);
    for (int j = 0; j <= i; ++j) {
        const RegisterOp& r = ops[static_cast<std::size_t>(j)];
        std::size_t h = 0;
        const int n = op::arity(r.op.id);
        for (int k = 0; k < n; ++k) h = std::max(h, height[static_cast<std::size_t>(r.args[k])]);
        height[static_cast<std::size_t>(j)] = h + 1;
    }
    return height[static_cast<std::size_t>(i)];
}

namespace {
// Copies a shared position once per use, so the tree has decoded_size(i) nodes and the recursion
// is as deep as the decoded height.
Expression decode_rec(const Bytecode& code, int i) {
    const RegisterOp& r = code.ops[static_cast<std::size_t>(i)];
    Expression e(r.op);
    const int n = op::arity(r.op.id);
    e.children.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) e.children.push_back(decode_rec(code, r.args[k]));
    return e;
}
}  // namespace

bool Bytecode::decodable(int i) const {
    return decoded_size(i) <= max_decoded_nodes && decoded_height(i) <= max_decoded_height;
}

// Both limits are checked before decode_rec runs, which bounds its recursion depth and the tree it
// builds. A code over a limit throws std::length_error and builds nothing.
Expression Bytecode::decode(int i) const {
    if (decoded_size(i) > max_decoded_nodes) throw std::length_error("expression too large");
    if (decoded_height(i) > max_decoded_height) throw std::length_error("expression too deep");
    return decode_rec(*this, i);
}

Expression Expression::from_bytecode(const Bytecode& code) {
    // The last instruction is the root.
    return code.decode(static_cast<int>(code.ops.size()) - 1);
}

// One descending sweep suffices: arguments only name earlier positions, so every user of a
// position is visited before the position itself. The root and everything it reaches get 1, and
// all others stay 0.
void Bytecode::mark_used(std::vector<char>& flags) const {
    flags.assign(ops.size(), 0);
    if (ops.empty()) return;
    flags.back() = 1;
    for (std::size_t j = ops.size(); j-- > 0;) {
        if (!flags[j]) continue;
        const int n = std::min(op::arity(ops[j].op.id), 3);
        for (int k = 0; k < n; ++k) flags[static_cast<std::size_t>(ops[j].args[k])] = 1;
    }
}

namespace {
// What makes two instructions compute the same tree: the operator's fields that its id reads
// (every NaN alike, -0.0 as 0.0) and the classes of the arguments it reads.
struct Instruction_key {
    int id;
    int value_kind;  // 1 for NaN
    std::uint64_t bits;
    std::int32_t integer, variable, index;
    std::array<int, 3> args;

    bool operator==(const Instruction_key& o) const noexcept {
        return id == o.id && value_kind == o.value_kind && bits == o.bits && integer == o.integer &&
               variable == o.variable && index == o.index && args == o.args;
    }
};

struct Instruction_key_hash {
    std::size_t operator()(const Instruction_key& k) const noexcept {
        // Packs the fields into 64-bit words and folds each into h with a multiply. Equal keys
        // hash alike, since equality compares exactly the fields mixed here.
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&h](std::uint64_t v) {
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9ull;
        };
        mix(static_cast<std::uint64_t>(k.id) << 1 | static_cast<std::uint64_t>(k.value_kind));
        mix(k.bits);
        mix(static_cast<std::uint32_t>(k.integer) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.variable)) << 32);
        mix(static_cast<std::uint32_t>(k.index) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.args[0])) << 32);
        mix(static_cast<std::uint32_t>(k.args[1]) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.args[2])) << 32);
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

Instruction_key instruction_key(const Op& o, const std::array<int, 3>& args) {
    Instruction_key k{o.id, 0, 0, 0, 0, 0, args};
    const bool valid = op::is_valid(o.id);
    if (valid && op::has_value(o.id)) {
        if (std::isnan(o.value)) {
            k.value_kind = 1;
        } else {
            double v = o.value == 0.0 ? 0.0 : o.value;
            static_assert(sizeof v == sizeof k.bits);
            __builtin_memcpy(&k.bits, &v, sizeof v);
        }
    }
    if (valid && op::has_integer(o.id)) k.integer = o.integer;
    if (valid && op::has_variable(o.id)) k.variable = o.variable;
    if (valid && op::has_index(o.id)) k.index = o.index;
    return k;
}
}  // namespace

// An instruction's key holds its arguments' classes, which are already known because they are
// earlier, so twins at different positions get one class. New classes are numbered in order of
// first appearance, because seen.size() is read before the insertion. Argument order counts:
// add(0,1) and add(1,0) differ unless 0 and 1 share a class. Slots beyond the arity hold -1.
std::vector<int> Bytecode::instruction_classes() const {
    std::unordered_map<Instruction_key, int, Instruction_key_hash> seen;
    seen.reserve(ops.size());
    std::vector<int> cls(ops.size());
    for (std::size_t j = 0; j < ops.size(); ++j) {
        const RegisterOp& r = ops[j];
        std::array<int, 3> a{{-1, -1, -1}};
        const int n = std::min(op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) a[static_cast<std::size_t>(k)] = cls[static_cast<std::size_t>(r.args[k])];
        cls[j] = seen.emplace(instruction_key(r.op, a), static_cast<int>(seen.size())).first->second;
    }
    return cls;
}

bool Bytecode::same_instruction(int a, int b) const {
    if (a == b) return true;
    // Classes are computed up to the later of the two; a walk per pair would revisit shared
    // instructions exponentially often.
    Bytecode prefix;
    // The classes of positions up to max(a, b) depend only on those positions, so the prefix gives
    // the same answer as the whole code.
    prefix.ops.assign(ops.begin(), ops.begin() + std::max(a, b) + 1);
    const std::vector<int> cls = prefix.instruction_classes();
    return cls[static_cast<std::size_t>(a)] == cls[static_cast<std::size_t>(b)];
}

void Bytecode::compact() {
    if (ops.empty()) return;
    std::vector<char> used;
    mark_used(used);
    // Every tree the root uses is kept once, at the first position the root used it from:
    // each argument (read or not) that names an earlier used instruction is redirected to the
    // first used instruction of its class. Merging twins in order, one pair at a time, gives
    // the same code, since no merge can leave the first used twin of a class unused.
    const std::vector<int> cls = instruction_classes();
    const std::size_t n = ops.size();
    // Class numbers stay below n, since each instruction adds at most one class.
    std::vector<std::int32_t> first_used(n, -1);  // by class
    for (std::size_t j = 0; j < n; ++j) {
        std::int32_t& first = first_used[static_cast<std::size_t>(cls[j])];
        if (used[j] && first < 0) first = static_cast<std::int32_t>(j);
    }
    for (std::size_t j = 1; j < n; ++j) {
        for (auto& arg : ops[j].args) {
            // Only arguments that name an earlier used position are redirected. The first used
            // twin is never later than such an argument, because the argument is itself used.
            if (arg < 0 || static_cast<std::size_t>(arg) >= j || !used[static_cast<std::size_t>(arg)]) continue;
            arg = first_used[static_cast<std::size_t>(cls[static_cast<std::size_t>(arg)])];
        }
    }
    // Redirection can leave later twins unreached, so usage is recomputed before anything is
    // removed.
    mark_used(used);
    // Removing position p lowers, in every later instruction, each argument >= p by one (not
    // below 0). Done for all removals at once: an argument x of the instruction at j is lowered
    // once for every removed position p < j with p <= x.
    std::vector<std::int64_t> removed_upto(n, 0);  // removed positions in [0, k]
    for (std::size_t k = 0; k < n; ++k)
        removed_upto[k] = (k ? removed_upto[k - 1] : 0) + (used[k] ? 0 : 1);
    std::vector<RegisterOp> kept;
    kept.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        if (!used[j]) continue;
        RegisterOp r = ops[j];
        if (j > 0) {
            for (auto& arg : r.args) {
                if (arg < 0) continue;
                // Only positions before j are removed from this instruction's view, so the lookup
                // is clamped to j - 1. The clamp also bounds slots holding positions at or after
                // j.
                const std::size_t upto = std::min<std::size_t>(static_cast<std::size_t>(arg), j - 1);
                const std::int64_t count = removed_upto[upto];
                // The result never goes below 0, so every slot remains a non-negative position.
                if (count > 0) arg = static_cast<std::int32_t>(std::max<std::int64_t>(0, arg - count));
            }
        }
        kept.push_back(r);
    }
    ops = std::move(kept);
}

// True when b's tree reads position a, or when a equals b. Positions outside the code give false.
bool code_depends_on(const Bytecode& code, int a, int b) {
    if (a == b) return true;
    if (a < 0 || a >= code.size() || b < 0 || b >= code.size()) return false;
    if (a > b) return false;  // arguments only name earlier instructions
    // Walk down from b, visiting each instruction once.
    std::vector<char> seen(static_cast<std::size_t>(b) + 1, 0);
    std::vector<int> stack{b};
    seen[static_cast<std::size_t>(b)] = 1;
    while (!stack.empty()) {
        const int j = stack.back();
        stack.pop_back();
        const RegisterOp& r = code.ops[static_cast<std::size_t>(j)];
        const int n = std::min(op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) {
            const int x = r.args[k];
            if (x == a) return true;
            // A position below a cannot reach a, and one not below j is not followed. The walk
            // therefore stays within a and b, and each position is pushed at most once.
            if (x > a && x < j && !seen[static_cast<std::size_t>(x)]) {
                seen[static_cast<std::size_t>(x)] = 1;
                stack.push_back(x);
            }
        }
    }
    return false;
}

// Every node needs at least as many children as its arity. Extra children are accepted, since
// encode chains them, and ids outside the table need none.
bool has_enough_children(const Expression& tree) noexcept {
    const int id = tree.op.id;
    const std::size_t n = op::is_valid(id) ? static_cast<std::size_t>(op::arity(id)) : 0;
    if (tree.children.size() < n) return false;
    for (const auto& c : tree.children)
        if (!has_enough_children(c)) return false;
    return true;
}

// Returns an empty string when the code passes, and otherwise the first problem found. The
// argument check comes before the size and height checks because those index their tables by
// argument.
std::string validate_code(const Bytecode& code) {
    if (code.empty()) return "empty register code";
    for (int j = 0; j < code.size(); ++j) {
        const RegisterOp& r = code.ops[static_cast<std::size_t>(j)];
        if (!op::is_valid(r.op.id)) return "unknown operator id " + std::to_string(r.op.id);
        const int n = op::arity(r.op.id);
        // Only the slots that the arity reads are checked.
        for (int k = 0; k < n; ++k)
            if (r.args[k] < 0 || r.args[k] >= j)
                return "argument of instruction " + std::to_string(j) + " does not name an earlier instruction";
    }
    if (code.decoded_size(code.size() - 1) > max_decoded_nodes) return "expression too large";
    if (code.decoded_height(code.size() - 1) > max_decoded_height) return "expression too deep";
    return std::string();
}

std::string validate_code(const Bytecode& code, const std::vector<char>& used) {
    // A flag vector of another length is refused before the code itself is checked.
    if (used.size() != code.ops.size())
        return std::to_string(used.size()) + " used flags for " + std::to_string(code.ops.size()) + " instructions";
    return validate_code(code);
}

}  // namespace math

namespace evo {

// Only instructions flagged used count, so a variable held only by code the root does not reach is
// not reported. Flags or instructions past the shorter of the two vectors are ignored.
bool Solution_equation::uses_variable(int v) const noexcept {
    const std::size_t n = std::min(used.size(), code.ops.size());
    for (std::size_t t = 0; t < n; ++t) {
        const math::Op& o = code.ops[t].op;
        if (used[t] && math::op::has_variable(o.id) && o.variable == v) return true;
    }
    return false;
}

}  // namespace evo
