// Equation calls of the two-row path: the called equation's register code run on packed lanes.
#include <cstdint>

#include "math/register_code.hpp"

namespace math {

namespace {

// Results of the instructions: in the frame for short codes, on the heap otherwise.
constexpr std::size_t frame_results = 100;

struct Heap_lanes {
    __m128d* p = nullptr;
    ~Heap_lanes() { delete[] p; }
};

template <class Slots>
__m128d run(const Bytecode& code, const Data_set& data, int series, const int* rows,
            const Slots& args, const Context& called, const std::vector<char>& used) {
    const std::size_t n = code.ops.size();
    if (n == 0 || used.size() < n || !used[n - 1]) return nan_x2();
    __m128d frame[frame_results];
    Heap_lanes heap;
    __m128d* r = frame;
    if (n >= frame_results) r = heap.p = new __m128d[n];
    __m128d slots[3] = {nan_x2(), nan_x2(), nan_x2()};
    for (std::size_t t = 0; t < n; ++t) {
        if (!used[t]) continue;
        const RegisterOp& ins = code.ops[t];
        const int arity = op::arity(ins.op.id);
        for (int k = 0; k < arity; ++k) {
            // Flags and arguments come with the code; an argument that is not an earlier
            // instruction reads NaN rather than memory that holds no result.
            const auto a = static_cast<std::size_t>(static_cast<std::uint32_t>(ins.args[static_cast<std::size_t>(k)]));
            slots[k] = (a < t && used[a]) ? r[a] : nan_x2();
        }
        Expression::apply_op_x2(ins.op, r[t], data, series, rows, args, called, slots);
    }
    return r[n - 1];
}

}  // namespace

__m128d& Bytecode::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                               const Call_slots_x2& args, const Context& called,
                               const std::vector<char>& used) const {
    return result = run(*this, data, series, rows, args, called, used);
}

__m128d& Bytecode::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                               const Counted_slots_x2& args, const Context& called,
                               const std::vector<char>& used) const {
    return result = run(*this, data, series, rows, args, called, used);
}

}  // namespace math
