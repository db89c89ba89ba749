// Four-row program steps on AVX2: two predictor entries per instruction. This file defines
// the eight-lane primitives; the operations and the vector functions, shared with AVX-512,
// come from program_x4_kernels_body.inc, included in this file's unnamed namespace so that
// they are compiled for AVX2 and stay local to this file.

#include "math/eval/program_x4_kernels.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace math {
namespace program_x4_kernels {

namespace {

// The primitives on eight lanes; comparison masks are vectors with every lane all ones or all
// zeros.
using V = __m256;
using M = __m256;
using I = __m256i;
using IM = __m256i;
constexpr std::size_t width = 8;

inline V load(const float* p) noexcept { return _mm256_loadu_ps(p); }
inline void store(float* p, V v) noexcept { _mm256_storeu_ps(p, v); }
inline V load_aligned(const float* p) noexcept { return _mm256_load_ps(p); }
inline void store_aligned(float* p, V v) noexcept { _mm256_store_ps(p, v); }

inline V splat(float f) noexcept { return _mm256_set1_ps(f); }
inline V splat_bits(std::uint32_t bits) noexcept { return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(bits))); }
inline V zero() noexcept { return _mm256_setzero_ps(); }
inline M all_or_none(bool all) noexcept { return _mm256_castsi256_ps(_mm256_set1_epi32(all ? -1 : 0)); }

// The first operand's NaN wins, as in the baseline kernels: the order is pinned, since the
// compiler may otherwise swap the operands of a commutative operation.
inline V plus(V a, V b) noexcept {
    V r;
    __asm__("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}
inline V times(V a, V b) noexcept {
    V r;
    __asm__("vmulps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}
inline V minus(V a, V b) noexcept { return _mm256_sub_ps(a, b); }
inline V over(V a, V b) noexcept { return _mm256_div_ps(a, b); }
// The vector functions use plain operations: they replace their NaN lanes at the end.
inline V fadd(V a, V b) noexcept { return _mm256_add_ps(a, b); }
inline V fmul(V a, V b) noexcept { return _mm256_mul_ps(a, b); }
inline V smaller(V a, V b) noexcept { return _mm256_min_ps(a, b); }
inline V larger(V a, V b) noexcept { return _mm256_max_ps(a, b); }
inline V root(V a) noexcept { return _mm256_sqrt_ps(a); }

inline M is_nan(V a) noexcept { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
inline M le(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
inline M gt(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
inline M ge(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
inline M not_le(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_NLE_UQ); }
inline M both(M a, M b) noexcept { return _mm256_and_ps(a, b); }
inline M either(M a, M b) noexcept { return _mm256_or_ps(a, b); }
inline M differ(M a, M b) noexcept { return _mm256_xor_ps(a, b); }
inline std::uint32_t lane_bits(M m) noexcept { return static_cast<std::uint32_t>(_mm256_movemask_ps(m)); }

inline V select(M m, V a, V b) noexcept { return _mm256_blendv_ps(b, a, m); }
inline V only(M m, V a) noexcept { return _mm256_and_ps(m, a); }
inline V zero_where(M m, V a) noexcept { return _mm256_andnot_ps(m, a); }
inline V differ_bits(V a, V b) noexcept { return _mm256_xor_ps(a, b); }
inline V and_bits(V a, V b) noexcept { return _mm256_and_ps(a, b); }
inline V magnitude(V a) noexcept { return _mm256_andnot_ps(splat_bits(0x80000000u), a); }

inline I to_int(V a) noexcept { return _mm256_cvtps_epi32(a); }
inline I to_int_truncated(V a) noexcept { return _mm256_cvttps_epi32(a); }
inline V to_float(I a) noexcept { return _mm256_cvtepi32_ps(a); }
inline I as_int(V a) noexcept { return _mm256_castps_si256(a); }
inline V as_float(I a) noexcept { return _mm256_castsi256_ps(a); }
inline I isplat(int k) noexcept { return _mm256_set1_epi32(k); }
inline I iadd(I a, I b) noexcept { return _mm256_add_epi32(a, b); }
inline I isub(I a, I b) noexcept { return _mm256_sub_epi32(a, b); }
inline I iand(I a, I b) noexcept { return _mm256_and_si256(a, b); }
inline I ior(I a, I b) noexcept { return _mm256_or_si256(a, b); }
template <int k>
inline I shift_left(I a) noexcept { return _mm256_slli_epi32(a, k); }
template <int k>
inline I shift_right(I a) noexcept { return _mm256_srli_epi32(a, k); }
template <int k>
inline I shift_right_signed(I a) noexcept { return _mm256_srai_epi32(a, k); }
inline IM igt(I a, I b) noexcept { return _mm256_cmpgt_epi32(a, b); }
inline IM ieq(I a, I b) noexcept { return _mm256_cmpeq_epi32(a, b); }
inline IM ieither(IM a, IM b) noexcept { return _mm256_or_si256(a, b); }
inline IM iflip(IM a, IM b) noexcept { return _mm256_xor_si256(a, b); }
// a - b where m, else a.
inline I isub_where(I a, IM m, I b) noexcept { return _mm256_sub_epi32(a, _mm256_and_si256(m, b)); }
inline M as_mask(IM m) noexcept { return _mm256_castsi256_ps(m); }

#include "math/eval/program_x4_kernels_body.inc"

}  // namespace

void fill_constants_avx2(const Constant* constants, std::size_t count, Registers registers) noexcept {
    fill_constants_wide(constants, count, registers);
}

void run_avx2(const Instruction* code, std::size_t stride, std::size_t count, Registers registers) noexcept {
    run_wide(code, stride, count, registers);
}

void read_columns_avx2(const Column_read* reads, std::size_t read_count, const std::int32_t* entry_rows,
                       std::size_t stride, std::size_t entries) noexcept {
    read_columns_wide(reads, read_count, entry_rows, stride, entries);
}

}  // namespace program_x4_kernels
}  // namespace math
