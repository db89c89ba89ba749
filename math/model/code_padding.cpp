#include <cstddef>
#include <cstdint>

#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace math {

void Bytecode::pad(int target, Rand48& g, const Context& context) {
    if (ops.empty() || size() >= target) return;
    while (size() < target) {
        const int c = size();
        const int e = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(c)));
        // A copy of the instruction before it, or a fresh leaf: either is valid at position e.
        const RegisterOp r = e > 0 ? ops[static_cast<std::size_t>(e - 1)] : RegisterOp(context.random_op(0, g));
        ops.insert(ops.begin() + e, r);
        // Nothing names the new instruction; arguments at or after it move up with their
        // instructions. The old instruction 0 (now at 1, after an insertion at 0) is a leaf whose
        // arguments are never read and keeps them.
        for (int j = e + 1; j < size(); ++j) {
            if (j == 1) continue;
            // An argument the operator never reads may hold any value, the largest int too: it
            // wraps around as 32-bit arithmetic does.
            for (auto& a : ops[static_cast<std::size_t>(j)].args)
                if (a >= e) a = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + 1u);
        }
    }
}

bool Bytecode::fit_length(int n, Rand48& g, const Context& context) {
    if (n < size()) compact();
    if (size() < n) pad(n, g, context);
    return size() == n;
}

}  // namespace math
