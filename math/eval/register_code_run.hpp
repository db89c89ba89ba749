#pragma once
// The run of a called equation's register code, one algorithm for the scalar path and both
// block paths: the used instructions in order, each from the results of earlier ones, with the
// path's operator switch. The paths differ only in their value type and that switch.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/eval/call_sizes.hpp"
#include "math/eval/small_buffer.hpp"
#include "math/model/operators.hpp"
#include "math/model/register_code.hpp"

namespace math {

// apply(op, result, slots) writes one instruction's value from its three argument slots. An
// argument that is not an earlier used instruction reads nan. The root's value, or nan when
// the code is empty or its root is not flagged as used.
template <class Value, class Apply>
Value run_register_code(const Bytecode& code, const std::vector<char>& used, const Value& nan, const Apply& apply) {
    const std::size_t n = code.ops.size();
    if (n == 0 || used.size() < n || !used[n - 1]) return nan;
    Small_buffer<Value, results_in_place> results(n);
    for (std::size_t t = 0; t < n; ++t) {
        if (!used[t]) continue;
        const RegisterOp& instruction = code.ops[t];
        Value slots[3] = {nan, nan, nan};
        const int arity = op::arity(instruction.op.id);
        for (int k = 0; k < arity; ++k) {
            // Flags and arguments come with the code: a negative argument becomes a huge index
            // and fails the test like any other that names no earlier result.
            const auto a = static_cast<std::size_t>(static_cast<std::uint32_t>(instruction.args[static_cast<std::size_t>(k)]));
            slots[k] = (a < t && used[a]) ? results[a] : nan;
        }
        apply(instruction.op, results[t], slots);
    }
    return results[n - 1];
}

}  // namespace math
