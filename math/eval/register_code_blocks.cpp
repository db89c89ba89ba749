// Equation calls on blocks: the called equation's register code run on packed lanes, with
// the operator switch of the block's path and the variables read from the call's slots.
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/register_code_run.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"

namespace math {

namespace {

// Two double lanes per value: run_register_code walks the used instructions and hands each
// operator, with its three argument values, to apply_op_x2. That call also sees the call's slots,
// the data position and the called context. Arguments that name no earlier used result arrive as
// nan_x2().
template <class Slots>
__m128d run_x2(const Bytecode& code, const Data_set& data, int series, const int* rows,
               const Slots& args, const Context& called, const std::vector<char>& used) {
    return run_register_code(code, used, nan_x2(), [&](const Op& o, __m128d& result, const __m128d* slots) {
        Expression::apply_op_x2(o, result, data, series, rows, args, called, slots);
    });
}

// The same run with four lanes per value, through apply_op_x4; missing arguments arrive as
// nan_x4().
template <class Slots>
Lanes_x4 run_x4(const Bytecode& code, const Data_set& data, int series, const int* rows,
                const Slots& args, const Context& called, const std::vector<char>& used) {
    return run_register_code(code, used, nan_x4(), [&](const Op& o, Lanes_x4& result, const Lanes_x4* slots) {
        Expression::apply_op_x4(o, result, data, series, rows, args, called, slots);
    });
}

}  // namespace

// Both slot kinds reach the same template. The value is written into the caller's result and
// returned by reference; empty code or an unused root gives NaN in both lanes.
__m128d& Bytecode::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                               const Call_slots_x2& args, const Context& called,
                               const std::vector<char>& used) const {
    return result = run_x2(*this, data, series, rows, args, called, used);
}

__m128d& Bytecode::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                               const Counted_slots_x2& args, const Context& called,
                               const std::vector<char>& used) const {
    return result = run_x2(*this, data, series, rows, args, called, used);
}

// Four-lane counterparts of the calls above, with the same NaN result for empty code or an unused
// root.
Lanes_x4& Bytecode::evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                                const Call_slots_x4& args, const Context& called,
                                const std::vector<char>& used) const {
    return result = run_x4(*this, data, series, rows, args, called, used);
}

Lanes_x4& Bytecode::evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                                const Counted_slots_x4& args, const Context& called,
                                const std::vector<char>& used) const {
    return result = run_x4(*this, data, series, rows, args, called, used);
}

}  // namespace math
