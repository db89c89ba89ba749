#pragma once
// The four exactly rounded operations of the kernel table on each lane type (one double, two
// doubles, four floats), for the table and for the evaluators that inline them. Sum and product
// keep a fixed operand order: when both operands are NaN the first one's NaN is the result,
// wherever they are inlined.

#include <emmintrin.h>

#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/model/operators.hpp"

namespace math {
namespace kernels {

inline double add(double a, double b) noexcept {
    __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline double sub(double a, double b) noexcept { return a - b; }
inline double mul(double a, double b) noexcept {
    __asm__("mulsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline double div(double a, double b) noexcept { return a / b; }

// Two lanes: the operand order of sum and product is pinned (lanes_x2.hpp).
inline __m128d add(__m128d a, __m128d b) noexcept { return add_x2(a, b); }
inline __m128d sub(__m128d a, __m128d b) noexcept { return _mm_sub_pd(a, b); }
inline __m128d mul(__m128d a, __m128d b) noexcept { return mul_x2(a, b); }
inline __m128d div(__m128d a, __m128d b) noexcept { return _mm_div_pd(a, b); }

// Four lanes: pinned the same way, so that the wider program kernels, which pin theirs, agree
// on which NaN wins.
inline Lanes_x4 add(Lanes_x4 a, Lanes_x4 b) noexcept {
    __asm__("addps %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline Lanes_x4 sub(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_sub_ps(a, b); }
inline Lanes_x4 mul(Lanes_x4 a, Lanes_x4 b) noexcept {
    __asm__("mulps %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline Lanes_x4 div(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_div_ps(a, b); }

// The binary operator of an arithmetic id (add, subtract, multiply, divide) on two lanes.
template <class L>
L arithmetic(int id, L a, L b) noexcept {
    switch (id) {
    case op::ADD: return add(a, b);
    case op::SUBTRACT: return sub(a, b);
    case op::MULTIPLY: return mul(a, b);
    default: return div(a, b);
    }
}

}  // namespace kernels
}  // namespace math
