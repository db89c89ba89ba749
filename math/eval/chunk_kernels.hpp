#pragma once
// Chunk kernels of the whole-series evaluator: one operator over a run of rows, on the full
// width of a vector instruction set. Each instruction set has its table in a file of its own,
// built for that set; this header is the plain interface they share with the baseline code,
// so it holds nothing but data and declarations.
//
// Every kernel gives each row the bits that the two-row path gives it: the same exactly rounded
// operation per element, the same operand order where it decides which NaN wins, the same NaN
// and truth rules. Operators that call the double library have no kernel here.

#include <cstddef>
#include <cstdint>

namespace math {
namespace chunk {

// One operand: `len` rows, or, when rows is null, one value for every row.
struct Operand {
    const double* rows;
    double value;
};

// out[i] = the operator on row i of a[0 .. arity - 1], for i < len. out may be one of the
// operand rows itself, but must not overlap one otherwise.
using Kernel = void (*)(double* out, const Operand* a, std::size_t len);

// The operators with a chunk kernel.
enum Op_index : std::uint8_t {
    add, subtract, multiply, divide, negate, square_root, absolute, minimum, maximum,
    choice, equal, less, less_or_equal, greater, greater_or_equal,
    conjunction, disjunction, exclusive, negation_of_truth, step, sign, requirement, between, constrain,
    op_count
};

// One instruction set's kernels, indexed by Op_index.
struct Kernels {
    Kernel op[op_count];
};

// The kernel index of an operator id, or -1 for an id without chunk kernel.
int index_of(int id) noexcept;
// The kernels of the active instruction set.
const Kernels& active_kernels() noexcept;

// The table of each set; only use a wide set's when the processor has the set.
const Kernels& sse2_kernels() noexcept;
const Kernels& avx2_kernels() noexcept;
const Kernels& avx512_kernels() noexcept;

}  // namespace chunk
}  // namespace math
