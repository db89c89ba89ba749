// The operator ids that have chunk kernels, and the choice of the table for the active set.

#include "math/eval/chunk_kernels.hpp"

#include "math/eval/instruction_set.hpp"
#include "math/model/op.hpp"

namespace math {
namespace chunk {

// Callers must check for -1 before indexing Kernels::op, since any id not listed here has no chunk
// kernel.
int index_of(int id) noexcept {
    switch (id) {
    case op::ADD: return add;
    case op::SUBTRACT: return subtract;
    case op::MULTIPLY: return multiply;
    case op::DIVIDE: return divide;
    case op::NEGATE: return negate;
    case op::SQRT: return square_root;
    case op::ABS: return absolute;
    case op::MIN: return minimum;
    case op::MAX: return maximum;
    case op::IF: return choice;
    // Both equality ids run the same kernel.
    case op::EQUATION_EQUAL: case op::EQUAL: return equal;
    case op::LESS: return less;
    case op::LESS_OR_EQUAL: return less_or_equal;
    case op::GREATER: return greater;
    case op::GREATER_OR_EQUAL: return greater_or_equal;
    case op::AND: return conjunction;
    case op::OR: return disjunction;
    case op::XOR: return exclusive;
    case op::NOT: return negation_of_truth;
    case op::STEP: return step;
    case op::SGN: return sign;
    case op::REQUIRE: return requirement;
    case op::BETWEEN: return between;
    case op::CONSTRAIN: return constrain;
    default: return -1;
    }
}

// Any set other than AVX-512 and AVX2 falls back to the SSE2 table, the baseline every x86-64
// processor runs. A wide table is handed out only when active_instruction_set reports that set,
// which the header requires before a wide set's kernels may be used.
const Kernels& active_kernels() noexcept {
    switch (active_instruction_set()) {
    case Instruction_set::avx512: return avx512_kernels();
    case Instruction_set::avx2: return avx2_kernels();
    default: return sse2_kernels();
    }
}

}  // namespace chunk
}  // namespace math
