#include "math/model/register_code.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>

namespace math {

int Bytecode::encode(const Expression& tree) {
    RegisterOp r(tree.op);
    const int id = tree.op.id;
    const std::size_t n = op::is_valid(id) ? static_cast<std::size_t>(op::arity(id)) : 0;
    for (std::size_t k = 0; k < n; ++k) r.args[k] = encode(tree.children[k]);
    ops.push_back(r);
    int result = size() - 1;
    for (std::size_t k = n; k < tree.children.size(); ++k) {
        const int child = encode(tree.children[k]);
        ops.push_back(RegisterOp(tree.op, result, child, 0));
        result = size() - 1;
    }
    return result;
}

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
            s = (cap - s < c) ? cap : s + c;
        }
        sz[static_cast<std::size_t>(j)] = s;
    }
    return sz[static_cast<std::size_t>(i)];
}

namespace {
Expression decode_rec(const Bytecode& code, int i) {
    const RegisterOp& r = code.ops[static_cast<std::size_t>(i)];
    Expression e(r.op);
    const int n = op::arity(r.op.id);
    e.children.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) e.children.push_back(decode_rec(code, r.args[k]));
    return e;
}
}  // namespace

Expression Bytecode::decode(int i) const {
    if (decoded_size(i) > max_decoded_nodes) throw std::length_error("expression too large");
    return decode_rec(*this, i);
}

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
// A key that is equal exactly for operators equal under Op::operator==.
using Op_key = std::tuple<int, int, std::uint64_t, std::int32_t, std::int32_t, std::int32_t>;

Op_key op_key(const Op& o) {
    std::uint64_t bits = 0;
    int value_kind = 0;
    if (op::is_valid(o.id) && op::has_value(o.id)) {
        if (std::isnan(o.value)) {
            value_kind = 1;  // every NaN alike
        } else {
            double v = o.value == 0.0 ? 0.0 : o.value;  // -0.0 equals 0.0
            static_assert(sizeof v == sizeof bits);
            __builtin_memcpy(&bits, &v, sizeof v);
        }
    }
    const bool valid = op::is_valid(o.id);
    return Op_key(o.id, value_kind, bits, valid && op::has_integer(o.id) ? o.integer : 0,
                  valid && op::has_variable(o.id) ? o.variable : 0,
                  valid && op::has_index(o.id) ? o.index : 0);
}
}  // namespace

std::vector<int> Bytecode::instruction_classes() const {
    std::map<std::pair<Op_key, std::array<int, 3>>, int> seen;
    std::vector<int> cls(ops.size());
    for (std::size_t j = 0; j < ops.size(); ++j) {
        const RegisterOp& r = ops[j];
        std::array<int, 3> a{{-1, -1, -1}};
        const int n = std::min(op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) a[static_cast<std::size_t>(k)] = cls[static_cast<std::size_t>(r.args[k])];
        auto it = seen.emplace(std::make_pair(op_key(r.op), a), static_cast<int>(seen.size())).first;
        cls[j] = it->second;
    }
    return cls;
}

bool Bytecode::same_instruction(int a, int b) const {
    if (a == b) return true;
    // Classes are computed up to the later of the two; a walk per pair would revisit shared
    // instructions exponentially often.
    Bytecode prefix;
    prefix.ops.assign(ops.begin(), ops.begin() + std::max(a, b) + 1);
    const std::vector<int> cls = prefix.instruction_classes();
    return cls[static_cast<std::size_t>(a)] == cls[static_cast<std::size_t>(b)];
}

void Bytecode::compact() {
    if (ops.empty()) return;
    std::vector<char> used;
    mark_used(used);
    // Redirecting an argument to an equivalent instruction keeps every class the same.
    const std::vector<int> cls = instruction_classes();
    const std::size_t n = ops.size();
    for (std::size_t L = 0; L + 1 < n; ++L) {
        if (!used[L]) continue;
        for (std::size_t G = L + 1; G < n; ++G) {
            if (!used[G] || cls[G] != cls[L]) continue;
            for (std::size_t j = G + 1; j < n; ++j)
                for (auto& arg : ops[j].args)
                    if (arg == static_cast<std::int32_t>(G)) arg = static_cast<std::int32_t>(L);
            mark_used(used);
        }
    }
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
                const std::size_t upto = std::min<std::size_t>(static_cast<std::size_t>(arg), j - 1);
                const std::int64_t count = removed_upto[upto];
                if (count > 0) arg = static_cast<std::int32_t>(std::max<std::int64_t>(0, arg - count));
            }
        }
        kept.push_back(r);
    }
    ops = std::move(kept);
}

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
            if (x > a && x < j && !seen[static_cast<std::size_t>(x)]) {
                seen[static_cast<std::size_t>(x)] = 1;
                stack.push_back(x);
            }
        }
    }
    return false;
}

bool has_enough_children(const Expression& tree) noexcept {
    const int id = tree.op.id;
    const std::size_t n = op::is_valid(id) ? static_cast<std::size_t>(op::arity(id)) : 0;
    if (tree.children.size() < n) return false;
    for (const auto& c : tree.children)
        if (!has_enough_children(c)) return false;
    return true;
}

std::string validate_code(const Bytecode& code) {
    if (code.empty()) return "empty register code";
    for (int j = 0; j < code.size(); ++j) {
        const RegisterOp& r = code.ops[static_cast<std::size_t>(j)];
        if (!op::is_valid(r.op.id)) return "unknown operator id " + std::to_string(r.op.id);
        const int n = op::arity(r.op.id);
        for (int k = 0; k < n; ++k)
            if (r.args[k] < 0 || r.args[k] >= j)
                return "argument of instruction " + std::to_string(j) + " does not name an earlier instruction";
    }
    if (code.decoded_size(code.size() - 1) > max_decoded_nodes) return "expression too large";
    return std::string();
}

}  // namespace math

namespace evo {

bool Solution_equation::uses_variable(int v) const noexcept {
    const std::size_t n = std::min(used.size(), code.ops.size());
    for (std::size_t t = 0; t < n; ++t) {
        const math::Op& o = code.ops[t].op;
        if (used[t] && math::op::has_variable(o.id) && o.variable == v) return true;
    }
    return false;
}

}  // namespace evo
