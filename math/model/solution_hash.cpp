// The hash of a solution for the table of solutions already seen. It hashes the expression tree
// of each equation's output as the decoded tree repeats it, but remembers each instruction's
// hash within one call, so a code whose instructions share arguments costs one pass.

#include <algorithm>
#include <vector>

#include "math/model/hash32.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace evo {

namespace {

// Hash of the instruction's own fields: those its operator uses, in a fixed order.
std::uint32_t field_hash(const math::Op& o) noexcept {
    namespace op = math::op;
    using math::hash_combine32;
    std::uint32_t d = 0;
    d = hash_combine32(d, static_cast<std::uint32_t>(o.id));
    const bool value = op::has_value(o.id);
    d = hash_combine32(d, value);
    if (value) {
        const bool finite = std::isfinite(o.value);
        d = hash_combine32(d, finite);
        if (finite) d = hash_combine32(d, math::hash_double32(o.value));
    }
    const bool integer = op::has_integer(o.id);
    d = hash_combine32(d, integer);
    if (integer) d = hash_combine32(d, static_cast<std::uint32_t>(o.integer));
    const bool variable = op::has_variable(o.id);
    d = hash_combine32(d, variable);
    if (variable) d = hash_combine32(d, static_cast<std::uint32_t>(o.variable));
    const bool index = op::has_index(o.id);
    d = hash_combine32(d, index);
    if (index) d = hash_combine32(d, static_cast<std::uint32_t>(o.index));
    return d;
}

// Room for one value per instruction: on the stack for the usual code lengths.
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t n) {
        if (n > sizeof(local_) / sizeof(T)) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T& operator[](std::size_t i) noexcept { return data_[i]; }

private:
    T local_[64];
    std::vector<T> heap_;
    T* data_ = local_;
};

}  // namespace

std::uint32_t Solution_equation::hash_instruction(int k) const {
    using math::hash_combine32;
    if (k < 0 || k >= code.size()) return 0;
    const auto n = static_cast<std::size_t>(k) + 1;
    const std::vector<math::RegisterOp>& ops = code.ops;
    auto argument_count = [&](std::size_t x) { return std::min(math::op::arity(ops[x].op.id), 3); };
    // Only instructions that k reaches are hashed; arguments always name earlier instructions,
    // so one pass down marks them and one pass up hashes them.
    Scratch<char> reached(n);
    std::fill_n(&reached[0], n, 0);
    reached[n - 1] = 1;
    for (std::size_t x = n; x-- > 0;) {
        if (!reached[x]) continue;
        for (int a = 0; a < argument_count(x); ++a) {
            const std::int32_t arg = ops[x].args[static_cast<std::size_t>(a)];
            if (arg >= 0 && static_cast<std::size_t>(arg) < x) reached[static_cast<std::size_t>(arg)] = 1;
        }
    }
    Scratch<std::uint32_t> hashes(n);
    for (std::size_t x = 0; x < n; ++x) {
        if (!reached[x]) continue;
        const int arity = math::op::arity(ops[x].op.id);
        std::uint32_t r = hash_combine32(0, field_hash(ops[x].op));
        r = hash_combine32(r, static_cast<std::uint32_t>(arity));
        for (int a = 0; a < argument_count(x); ++a) {
            const std::int32_t arg = ops[x].args[static_cast<std::size_t>(a)];
            const bool earlier = arg >= 0 && static_cast<std::size_t>(arg) < x;
            r = hash_combine32(r, earlier ? hashes[static_cast<std::size_t>(arg)] : 0u);
        }
        hashes[x] = r;
    }
    return hashes[n - 1];
}

std::uint32_t Solution::hash() const {
    using math::hash_combine32;
    std::uint32_t s = hash_combine32(0, static_cast<std::uint32_t>(equations.size()));
    for (const Solution_equation& e : equations) {
        const int count = e.code.size();
        std::uint32_t d = hash_combine32(0, static_cast<std::uint32_t>(count));
        if (count > 0) d = hash_combine32(d, e.hash_instruction(count - 1));
        s = hash_combine32(s, d);
    }
    return s;
}

}  // namespace evo
