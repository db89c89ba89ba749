// Four-row program steps on AVX-512: four predictor entries per instruction. This file defines
// the sixteen-lane primitives, with mask registers for the comparisons; the operations and the
// vector functions, shared with AVX2, come from program_x4_kernels_body.inc, included in this
// file's unnamed namespace so that they are compiled for AVX-512 and stay local to this file.

#include "math/eval/program_x4_kernels.hpp"

// GCC 12's AVX-512 intrinsics start some results from a self-initialised "undefined" value,
// which its own uninitialised-value warnings flag wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

namespace math {
namespace program_x4_kernels {

namespace {

// The primitives on sixteen lanes; comparisons give mask registers.
using V = __m512;
using M = __mmask16;
using I = __m512i;
using IM = __mmask16;
constexpr std::size_t width = 16;

inline V load(const float* p) noexcept { return _mm512_loadu_ps(p); }
inline void store(float* p, V v) noexcept { _mm512_storeu_ps(p, v); }
inline V load_aligned(const float* p) noexcept { return _mm512_load_ps(p); }
inline void store_aligned(float* p, V v) noexcept { _mm512_store_ps(p, v); }

inline V splat(float f) noexcept { return _mm512_set1_ps(f); }
inline V splat_bits(std::uint32_t bits) noexcept { return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(bits))); }
inline V zero() noexcept { return _mm512_setzero_ps(); }
inline M all_or_none(bool all) noexcept { return all ? 0xffff : 0; }

// The first operand's NaN wins, as in the baseline kernels: the order is pinned, since the
// compiler may otherwise swap the operands of a commutative operation.
inline V plus(V a, V b) noexcept {
    V r;
    __asm__("vaddps %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
}
inline V times(V a, V b) noexcept {
    V r;
    __asm__("vmulps %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
}
inline V minus(V a, V b) noexcept { return _mm512_sub_ps(a, b); }
inline V over(V a, V b) noexcept { return _mm512_div_ps(a, b); }
// The vector functions use plain operations: they replace their NaN lanes at the end.
inline V fadd(V a, V b) noexcept { return _mm512_add_ps(a, b); }
inline V fmul(V a, V b) noexcept { return _mm512_mul_ps(a, b); }
inline V smaller(V a, V b) noexcept { return _mm512_min_ps(a, b); }
inline V larger(V a, V b) noexcept { return _mm512_max_ps(a, b); }
inline V root(V a) noexcept { return _mm512_sqrt_ps(a); }

inline M is_nan(V a) noexcept { return _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
inline M le(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS); }
inline M gt(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
inline M ge(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
inline M not_le(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_NLE_UQ); }
inline M both(M a, M b) noexcept { return static_cast<M>(a & b); }
inline M either(M a, M b) noexcept { return static_cast<M>(a | b); }
inline M differ(M a, M b) noexcept { return static_cast<M>(a ^ b); }
inline std::uint32_t lane_bits(M m) noexcept { return m; }

inline V select(M m, V a, V b) noexcept { return _mm512_mask_blend_ps(m, b, a); }
inline V only(M m, V a) noexcept { return _mm512_maskz_mov_ps(m, a); }
inline V zero_where(M m, V a) noexcept { return _mm512_maskz_mov_ps(static_cast<M>(~m), a); }
inline V differ_bits(V a, V b) noexcept { return _mm512_xor_ps(a, b); }
inline V and_bits(V a, V b) noexcept { return _mm512_and_ps(a, b); }
inline V magnitude(V a) noexcept { return _mm512_andnot_ps(splat_bits(0x80000000u), a); }

inline I to_int(V a) noexcept { return _mm512_cvtps_epi32(a); }
inline I to_int_truncated(V a) noexcept { return _mm512_cvttps_epi32(a); }
inline V to_float(I a) noexcept { return _mm512_cvtepi32_ps(a); }
inline I as_int(V a) noexcept { return _mm512_castps_si512(a); }
inline V as_float(I a) noexcept { return _mm512_castsi512_ps(a); }
inline I isplat(int k) noexcept { return _mm512_set1_epi32(k); }
inline I iadd(I a, I b) noexcept { return _mm512_add_epi32(a, b); }
inline I isub(I a, I b) noexcept { return _mm512_sub_epi32(a, b); }
inline I iand(I a, I b) noexcept { return _mm512_and_si512(a, b); }
inline I ior(I a, I b) noexcept { return _mm512_or_si512(a, b); }
template <int k>
inline I shift_left(I a) noexcept { return _mm512_slli_epi32(a, k); }
template <int k>
inline I shift_right(I a) noexcept { return _mm512_srli_epi32(a, k); }
template <int k>
inline I shift_right_signed(I a) noexcept { return _mm512_srai_epi32(a, k); }
inline IM igt(I a, I b) noexcept { return _mm512_cmpgt_epi32_mask(a, b); }
inline IM ieq(I a, I b) noexcept { return _mm512_cmpeq_epi32_mask(a, b); }
inline IM ieither(IM a, IM b) noexcept { return static_cast<IM>(a | b); }
inline IM iflip(IM a, IM b) noexcept { return static_cast<IM>(a ^ b); }
// a - b where m, else a.
inline I isub_where(I a, IM m, I b) noexcept { return _mm512_mask_sub_epi32(a, m, a, b); }
inline M as_mask(IM m) noexcept { return m; }

#include "math/eval/program_x4_kernels_body.inc"

}  // namespace

void fill_constants_avx512(const Constant* constants, std::size_t count, Registers registers) noexcept {
    fill_constants_wide(constants, count, registers);
}

void run_avx512(const Instruction* code, std::size_t stride, std::size_t count, Registers registers) noexcept {
    run_wide(code, stride, count, registers);
}

void read_columns_avx512(const Column_read* reads, std::size_t read_count, const std::int32_t* entry_rows,
                         std::size_t stride, std::size_t entries) noexcept {
    read_columns_wide(reads, read_count, entry_rows, stride, entries);
}

}  // namespace program_x4_kernels
}  // namespace math
