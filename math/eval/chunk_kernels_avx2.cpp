// Chunk kernels on four doubles per instruction (AVX2). This file is built for AVX2 and holds
// everything it uses itself, in an unnamed namespace, so that none of its code can stand in for
// a baseline function of the same name: the primitives of the set here, the rules and loops in
// the shared body, included into that namespace.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/eval/chunk_kernels.hpp"

namespace math {
namespace chunk {
namespace {

using V = __m256d;
// A mask is a vector whose lanes are all ones or all zeros.
using M = __m256d;
constexpr std::size_t width = 4;

inline V splat(double v) noexcept { return _mm256_set1_pd(v); }
inline V zero() noexcept { return _mm256_setzero_pd(); }

// Lanes of a tail of n < width rows.
using Tail = __m256i;
inline Tail tail_mask(std::size_t n) noexcept {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n)), _mm256_set_epi64x(3, 2, 1, 0));
}

inline V load_rows(const double* p) noexcept { return _mm256_loadu_pd(p); }
inline V load_rows_tail(const double* p, Tail m) noexcept { return _mm256_maskload_pd(p, m); }
inline void store(double* p, V v) noexcept { _mm256_storeu_pd(p, v); }
inline void store_tail(double* p, Tail m, V v) noexcept { _mm256_maskstore_pd(p, m, v); }

// Sum and product with the first operand as the instruction's first source: when both lanes
// are NaN its NaN is the result, as on the two-row path. The compiler would be free to swap
// the operands of the intrinsics.
inline V add(V a, V b) noexcept {
    V r;
    __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}
inline V mul(V a, V b) noexcept {
    V r;
    __asm__("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}
inline V sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
inline V quotient(V a, V b) noexcept { return _mm256_div_pd(a, b); }
inline V root(V a) noexcept { return _mm256_sqrt_pd(a); }

inline M is_nan(V a) noexcept { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline M le(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline M gt(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline M ge(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline M both(M a, M b) noexcept { return _mm256_and_pd(a, b); }
inline M either(M a, M b) noexcept { return _mm256_or_pd(a, b); }
inline M differ(M a, M b) noexcept { return _mm256_xor_pd(a, b); }
// m ? a : b, lane by lane.
inline V select(M m, V a, V b) noexcept { return _mm256_blendv_pd(b, a, m); }
inline V ones(M m) noexcept { return _mm256_and_pd(m, splat(1.0)); }
// a < b ? a : b and a > b ? a : b: the instructions' own rule, first operand first.
inline V lesser(V a, V b) noexcept { return _mm256_min_pd(a, b); }
inline V greater_of(V a, V b) noexcept { return _mm256_max_pd(a, b); }
inline V flip_sign(V a) noexcept { return _mm256_xor_pd(a, splat(-0.0)); }
inline V clear_sign(V a) noexcept { return _mm256_andnot_pd(splat(-0.0), a); }

#include "math/eval/chunk_kernels_body.inc"

}  // namespace

const Kernels& avx2_kernels() noexcept { return table; }

}  // namespace chunk
}  // namespace math
