// Chunk kernels on eight doubles per instruction (AVX-512 F, DQ, BW and VL). This file is built
// for AVX-512 and holds everything it uses itself, in an unnamed namespace, so that none of its
// code can stand in for a baseline function of the same name: the primitives of the set here,
// the rules and loops in the shared body, included into that namespace.

// GCC 12 takes the undefined pass-through vector of several of these intrinsics for an
// uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "math/eval/chunk_kernels.hpp"

namespace math {
namespace chunk {
namespace {

using V = __m512d;
// A mask holds one bit per lane.
using M = __mmask8;
constexpr std::size_t width = 8;

inline V splat(double v) noexcept { return _mm512_set1_pd(v); }
inline V zero() noexcept { return _mm512_setzero_pd(); }

// Lanes of a tail of n < width rows.
using Tail = M;
inline Tail tail_mask(std::size_t n) noexcept { return static_cast<M>((1u << n) - 1u); }

inline V load_rows(const double* p) noexcept { return _mm512_loadu_pd(p); }
inline V load_rows_tail(const double* p, Tail m) noexcept { return _mm512_maskz_loadu_pd(m, p); }
inline void store(double* p, V v) noexcept { _mm512_storeu_pd(p, v); }
inline void store_tail(double* p, Tail m, V v) noexcept { _mm512_mask_storeu_pd(p, m, v); }

// Sum and product with the first operand as the instruction's first source: when both lanes
// are NaN its NaN is the result, as on the two-row path. The compiler would be free to swap
// the operands of the intrinsics.
inline V add(V a, V b) noexcept {
    V r;
    __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}
inline V mul(V a, V b) noexcept {
    V r;
    __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}
inline V sub(V a, V b) noexcept { return _mm512_sub_pd(a, b); }
inline V quotient(V a, V b) noexcept { return _mm512_div_pd(a, b); }
inline V root(V a) noexcept { return _mm512_sqrt_pd(a); }

inline M is_nan(V a) noexcept { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
inline M le(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
inline M gt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
inline M ge(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
inline M both(M a, M b) noexcept { return static_cast<M>(a & b); }
inline M either(M a, M b) noexcept { return static_cast<M>(a | b); }
inline M differ(M a, M b) noexcept { return static_cast<M>(a ^ b); }
// m ? a : b, lane by lane.
inline V select(M m, V a, V b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
inline V ones(M m) noexcept { return _mm512_maskz_mov_pd(m, splat(1.0)); }
// a < b ? a : b and a > b ? a : b: the instructions' own rule, first operand first.
inline V lesser(V a, V b) noexcept { return _mm512_min_pd(a, b); }
inline V greater_of(V a, V b) noexcept { return _mm512_max_pd(a, b); }
inline V flip_sign(V a) noexcept { return _mm512_xor_pd(a, splat(-0.0)); }
inline V clear_sign(V a) noexcept { return _mm512_andnot_pd(splat(-0.0), a); }

#include "math/eval/chunk_kernels_body.inc"

}  // namespace

const Kernels& avx512_kernels() noexcept { return table; }

}  // namespace chunk
}  // namespace math
