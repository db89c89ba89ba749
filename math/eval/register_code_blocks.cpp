// Equation calls on blocks: the called equation's register code run on packed lanes, with
// the operator switch of the block's path.
#include <cstdint>

#include "math/model/register_code.hpp"

namespace math {

namespace {

// Results of the instructions: in the frame for short codes, on the heap otherwise.
constexpr std::size_t frame_results = 100;

template <class Lanes>
struct Heap_lanes {
    Lanes* p = nullptr;
    ~Heap_lanes() { delete[] p; }
};

// apply(op, result, slots) is the path's switch with the call's variable source.
template <class Lanes, class Apply>
Lanes run(const Bytecode& code, const std::vector<char>& used, Lanes nan, const Apply& apply) {
    const std::size_t n = code.ops.size();
    if (n == 0 || used.size() < n || !used[n - 1]) return nan;
    Lanes frame[frame_results];
    Heap_lanes<Lanes> heap;
    Lanes* r = frame;
    if (n >= frame_results) r = heap.p = new Lanes[n];
    Lanes slots[3] = {nan, nan, nan};
    for (std::size_t t = 0; t < n; ++t) {
        if (!used[t]) continue;
        const RegisterOp& ins = code.ops[t];
        const int arity = op::arity(ins.op.id);
        for (int k = 0; k < arity; ++k) {
            // Flags and arguments come with the code; an argument that is not an earlier
            // instruction reads NaN rather than memory that holds no result.
            const auto a = static_cast<std::size_t>(static_cast<std::uint32_t>(ins.args[static_cast<std::size_t>(k)]));
            slots[k] = (a < t && used[a]) ? r[a] : nan;
        }
        apply(ins.op, r[t], slots);
    }
    return r[n - 1];
}

template <class Slots>
__m128d run_x2(const Bytecode& code, const Data_set& data, int series, const int* rows,
               const Slots& args, const Context& called, const std::vector<char>& used) {
    return run(code, used, nan_x2(), [&](const Op& o, __m128d& result, const __m128d* slots) {
        Expression::apply_op_x2(o, result, data, series, rows, args, called, slots);
    });
}

template <class Slots>
Lanes_x4 run_x4(const Bytecode& code, const Data_set& data, int series, const int* rows,
                const Slots& args, const Context& called, const std::vector<char>& used) {
    return run(code, used, nan_x4(), [&](const Op& o, Lanes_x4& result, const Lanes_x4* slots) {
        Expression::apply_op_x4(o, result, data, series, rows, args, called, slots);
    });
}

}  // namespace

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
