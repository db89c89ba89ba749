// Chunk kernels on two doubles per instruction (SSE2), the baseline every x86-64 processor runs.
// Written like the wider sets' files: the primitives of the set here, the rules and loops in the
// shared body, included into this file's unnamed namespace.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/eval/chunk_kernels.hpp"

namespace math {
namespace chunk {
namespace {

using V = __m128d;
// A mask is a vector whose lanes are all ones or all zeros.
using M = __m128d;
constexpr std::size_t width = 2;

inline V splat(double v) noexcept { return _mm_set1_pd(v); }
inline V zero() noexcept { return _mm_setzero_pd(); }

// A tail is one row: lane 0.
using Tail = int;
inline Tail tail_mask(std::size_t) noexcept { return 0; }

inline V load_rows(const double* p) noexcept { return _mm_loadu_pd(p); }
inline V load_rows_tail(const double* p, Tail) noexcept { return _mm_load_sd(p); }
inline void store(double* p, V v) noexcept { _mm_storeu_pd(p, v); }
inline void store_tail(double* p, Tail, V v) noexcept { _mm_store_sd(p, v); }

// Sum and product with the first operand as the instruction's destination: when both lanes
// are NaN its NaN is the result, as on the two-row path. The compiler would be free to swap
// the operands of the intrinsics.
inline V add(V a, V b) noexcept {
    __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline V mul(V a, V b) noexcept {
    __asm__("mulpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline V sub(V a, V b) noexcept { return _mm_sub_pd(a, b); }
inline V quotient(V a, V b) noexcept { return _mm_div_pd(a, b); }
inline V root(V a) noexcept { return _mm_sqrt_pd(a); }

inline M is_nan(V a) noexcept { return _mm_cmpunord_pd(a, a); }
inline M unordered(V a, V b) noexcept { return _mm_cmpunord_pd(a, b); }
inline M eq(V a, V b) noexcept { return _mm_cmpeq_pd(a, b); }
inline M lt(V a, V b) noexcept { return _mm_cmplt_pd(a, b); }
inline M le(V a, V b) noexcept { return _mm_cmple_pd(a, b); }
inline M gt(V a, V b) noexcept { return _mm_cmpgt_pd(a, b); }
inline M ge(V a, V b) noexcept { return _mm_cmpge_pd(a, b); }
inline M both(M a, M b) noexcept { return _mm_and_pd(a, b); }
inline M either(M a, M b) noexcept { return _mm_or_pd(a, b); }
inline M differ(M a, M b) noexcept { return _mm_xor_pd(a, b); }
// m ? a : b, lane by lane.
inline V select(M m, V a, V b) noexcept { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
inline V ones(M m) noexcept { return _mm_and_pd(m, splat(1.0)); }
// a < b ? a : b and a > b ? a : b: the instructions' own rule, first operand first.
inline V lesser(V a, V b) noexcept { return _mm_min_pd(a, b); }
inline V greater_of(V a, V b) noexcept { return _mm_max_pd(a, b); }
inline V flip_sign(V a) noexcept { return _mm_xor_pd(a, splat(-0.0)); }
inline V clear_sign(V a) noexcept { return _mm_andnot_pd(splat(-0.0), a); }

#include "math/eval/chunk_kernels_body.inc"

}  // namespace

const Kernels& sse2_kernels() noexcept { return table; }

}  // namespace chunk
}  // namespace math
