// Sizes of the trees that register-code instructions compute, counted once per instruction.

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "math/model/register_code.hpp"

namespace math {

int Bytecode::subtree_size(int i) const {
    if (i < 0 || i >= size()) return 0;
    // One count per instruction in code order: a code whose instructions each use the previous
    // one twice would otherwise be walked 2^n times. Counts saturate instead of wrapping.
    std::array<int, 128> small;
    std::vector<int> large;
    int* memo = small.data();
    if (static_cast<std::size_t>(i) >= small.size()) {
        large.resize(static_cast<std::size_t>(i) + 1);
        memo = large.data();
    }
    for (int j = 0; j <= i; ++j) {
        const RegisterOp& r = ops[static_cast<std::size_t>(j)];
        long long s = 1;
        const int n = std::min(op::arity(r.op.id), 3);
        for (int k = 0; k < n; ++k) {
            const int a = r.args[static_cast<std::size_t>(k)];
            if (a >= 0 && a < j) s = std::min<long long>(s + memo[a], INT_MAX);
        }
        memo[j] = static_cast<int>(s);
    }
    return memo[i];
}

}  // namespace math
