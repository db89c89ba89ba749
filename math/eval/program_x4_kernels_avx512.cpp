// Four-row program steps on AVX-512: four predictor entries per instruction. Each operation is
// the four-row kernel's, written again on sixteen lanes with mask registers for the
// comparisons; the vector functions repeat the baseline polynomials step for step.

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

using V = __m512;
using M = __mmask16;

inline V splat(float f) noexcept { return _mm512_set1_ps(f); }
inline V splat_bits(std::uint32_t bits) noexcept { return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(bits))); }
inline V quiet_nan() noexcept { return splat_bits(0x7fc00000u); }
inline V infinity() noexcept { return splat_bits(0x7f800000u); }
inline V sign_bit() noexcept { return splat_bits(0x80000000u); }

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

inline M is_nan(V a) noexcept { return _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
inline M le(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS); }
inline M gt(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
inline M ge(V a, V b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
inline V select(M m, V a, V b) noexcept { return _mm512_mask_blend_ps(m, b, a); }
inline V truth(M m, M undefined) noexcept { return select(undefined, quiet_nan(), _mm512_maskz_mov_ps(m, splat(1.0f))); }
inline M positive(V a) noexcept { return gt(a, _mm512_setzero_ps()); }
inline V negated(V a) noexcept { return select(is_nan(a), a, _mm512_xor_ps(a, sign_bit())); }
inline V magnitude(V a) noexcept { return _mm512_andnot_ps(sign_bit(), a); }

// 2^k for integer lanes k in [-126, 127].
inline V power_of_two(__m512i k) noexcept {
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(k, _mm512_set1_epi32(127)), 23));
}

V exp(V x0) noexcept {
    const M too_big = _mm512_cmp_ps_mask(x0, splat(88.72283172607421875f), _CMP_GT_OS);
    const M too_small = _mm512_cmp_ps_mask(x0, splat(-103.97208404541015625f), _CMP_LT_OS);
    const M nan = is_nan(x0);
    V x = _mm512_min_ps(_mm512_max_ps(x0, splat(-104.0f)), splat(88.8f));

    const __m512i n = _mm512_cvtps_epi32(_mm512_mul_ps(x, splat(1.44269504088896341f)));
    const V fn = _mm512_cvtepi32_ps(n);
    x = _mm512_sub_ps(x, _mm512_mul_ps(fn, splat(0.693359375f)));
    x = _mm512_sub_ps(x, _mm512_mul_ps(fn, splat(-2.12194440e-4f)));

    const V z = _mm512_mul_ps(x, x);
    V y = splat(1.9875691500e-4f);
    y = _mm512_add_ps(_mm512_mul_ps(y, x), splat(1.3981999507e-3f));
    y = _mm512_add_ps(_mm512_mul_ps(y, x), splat(8.3334519073e-3f));
    y = _mm512_add_ps(_mm512_mul_ps(y, x), splat(4.1665795894e-2f));
    y = _mm512_add_ps(_mm512_mul_ps(y, x), splat(1.6666665459e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, x), splat(5.0000001201e-1f));
    y = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(y, z), x), splat(1.0f));

    const __m512i half = _mm512_srai_epi32(n, 1);
    y = _mm512_mul_ps(_mm512_mul_ps(y, power_of_two(half)), power_of_two(_mm512_sub_epi32(n, half)));

    y = select(too_big, infinity(), y);
    y = _mm512_maskz_mov_ps(static_cast<M>(~too_small), y);
    return select(nan, x0, y);
}

V log(V x0) noexcept {
    const V zero = _mm512_setzero_ps();
    const M negative = _mm512_cmp_ps_mask(x0, zero, _CMP_LT_OS);
    const M is_zero = _mm512_cmp_ps_mask(x0, zero, _CMP_EQ_OQ);
    const M nan = static_cast<M>(is_nan(x0) | negative);
    const M is_inf = _mm512_cmp_ps_mask(x0, infinity(), _CMP_EQ_OQ);

    const M subnormal = _mm512_cmp_ps_mask(x0, splat_bits(0x00800000u), _CMP_LT_OS);
    V x = select(subnormal, _mm512_mul_ps(x0, splat(8388608.0f)), x0);
    const V bias = _mm512_maskz_mov_ps(subnormal, splat(23.0f));

    const __m512i bits = _mm512_castps_si512(x);
    V e = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(126)));
    e = _mm512_sub_ps(e, bias);
    V m = _mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x007fffff)),
                                              _mm512_set1_epi32(0x3f000000)));
    const M low = _mm512_cmp_ps_mask(m, splat(0.707106781186547524f), _CMP_LT_OS);
    e = _mm512_sub_ps(e, _mm512_maskz_mov_ps(low, splat(1.0f)));
    m = _mm512_sub_ps(_mm512_add_ps(m, _mm512_maskz_mov_ps(low, m)), splat(1.0f));

    const V z = _mm512_mul_ps(m, m);
    V y = splat(7.0376836292e-2f);
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(-1.1514610310e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(1.1676998740e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(-1.2420140846e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(1.4249322787e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(-1.6668057665e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(2.0000714765e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(-2.4999993993e-1f));
    y = _mm512_add_ps(_mm512_mul_ps(y, m), splat(3.3333331174e-1f));
    y = _mm512_mul_ps(_mm512_mul_ps(y, m), z);
    y = _mm512_add_ps(y, _mm512_mul_ps(e, splat(-2.12194440e-4f)));
    y = _mm512_sub_ps(y, _mm512_mul_ps(z, splat(0.5f)));
    V r = _mm512_add_ps(m, y);
    r = _mm512_add_ps(r, _mm512_mul_ps(e, splat(0.693359375f)));

    r = select(is_zero, splat_bits(0xff800000u), r);
    r = select(is_inf, infinity(), r);
    return select(nan, quiet_nan(), r);
}

template <bool cosine>
V sin_cos(V x0) noexcept {
    V x = magnitude(x0);
    __m512i j = _mm512_cvttps_epi32(_mm512_mul_ps(x, splat(1.27323954473516f)));
    j = _mm512_and_si512(_mm512_add_epi32(j, _mm512_set1_epi32(1)), _mm512_set1_epi32(~1));
    const V y = _mm512_cvtepi32_ps(j);
    j = _mm512_and_si512(j, _mm512_set1_epi32(7));
    const M upper = _mm512_cmpgt_epi32_mask(j, _mm512_set1_epi32(3));
    j = _mm512_mask_sub_epi32(j, upper, j, _mm512_set1_epi32(4));
    M flip = upper;
    if (cosine) flip = static_cast<M>(flip ^ _mm512_cmpgt_epi32_mask(j, _mm512_set1_epi32(1)));
    V sign = _mm512_maskz_mov_ps(flip, sign_bit());
    if (!cosine) sign = _mm512_xor_ps(sign, _mm512_and_ps(x0, sign_bit()));

    x = _mm512_sub_ps(x, _mm512_mul_ps(y, splat(0.78515625f)));
    x = _mm512_sub_ps(x, _mm512_mul_ps(y, splat(2.4187564849853515625e-4f)));
    x = _mm512_sub_ps(x, _mm512_mul_ps(y, splat(3.77489497744594108e-8f)));
    const V z = _mm512_mul_ps(x, x);

    V c = splat(2.443315711809948e-5f);
    c = _mm512_add_ps(_mm512_mul_ps(c, z), splat(-1.388731625493765e-3f));
    c = _mm512_add_ps(_mm512_mul_ps(c, z), splat(4.166664568298827e-2f));
    c = _mm512_mul_ps(_mm512_mul_ps(c, z), z);
    c = _mm512_add_ps(_mm512_sub_ps(c, _mm512_mul_ps(z, splat(0.5f))), splat(1.0f));

    V s = splat(-1.9515295891e-4f);
    s = _mm512_add_ps(_mm512_mul_ps(s, z), splat(8.3321608736e-3f));
    s = _mm512_add_ps(_mm512_mul_ps(s, z), splat(-1.6666654611e-1f));
    s = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(s, z), x), x);

    const M other = static_cast<M>(_mm512_cmpeq_epi32_mask(j, _mm512_set1_epi32(1)) |
                                   _mm512_cmpeq_epi32_mask(j, _mm512_set1_epi32(2)));
    V r = cosine ? select(other, s, c) : select(other, c, s);
    r = _mm512_xor_ps(r, sign);

    const M wide = _mm512_cmp_ps_mask(magnitude(x0), splat(64.0f), _CMP_NLE_UQ);
    if (wide != 0) {
        alignas(64) float in[16], out[16];
        _mm512_store_ps(in, x0);
        _mm512_store_ps(out, r);
        sin_cos_by_library(cosine ? Code::cosine : Code::sine, in, out, wide);
        r = _mm512_load_ps(out);
    }
    return r;
}

// out = f(a, b, c) over n floats, sixteen at a time.
template <class F>
inline void each(std::size_t n, const float* a, const float* b, const float* c, float* out, F f) noexcept {
    for (std::size_t i = 0; i < n; i += 16)
        _mm512_storeu_ps(out + i, f(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), _mm512_loadu_ps(c + i)));
}
template <class F>
inline void each(std::size_t n, const float* a, const float* b, float* out, F f) noexcept {
    for (std::size_t i = 0; i < n; i += 16) _mm512_storeu_ps(out + i, f(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
}
template <class F>
inline void each(std::size_t n, const float* a, float* out, F f) noexcept {
    for (std::size_t i = 0; i < n; i += 16) _mm512_storeu_ps(out + i, f(_mm512_loadu_ps(a + i)));
}
inline void fill(std::size_t n, float* out, V v) noexcept {
    for (std::size_t i = 0; i < n; i += 16) _mm512_storeu_ps(out + i, v);
}

}  // namespace

void fill_constants_avx512(const Constant* constants, std::size_t count, Registers registers) noexcept {
    const std::size_t room = registers.register_entries * 4;
    for (std::size_t k = 0; k < count; ++k) {
        const __m512 v = _mm512_set1_ps(constants[k].value);
        float* out = registers.work + room * static_cast<std::size_t>(constants[k].reg);
        for (std::size_t i = 0; i < room; i += 16) _mm512_storeu_ps(out + i, v);
    }
}

void run_avx512(const Instruction* code, std::size_t stride, std::size_t count, Registers registers) noexcept {
    const std::size_t n = registers.entries * 4;
    const std::size_t room = registers.register_entries * 4;
    float* const work = registers.work;
    const V zero_lanes = _mm512_setzero_ps();
    const V one = splat(1.0f);
    for (std::size_t k = 0; k < count; ++k) {
        const Instruction& s = *reinterpret_cast<const Instruction*>(reinterpret_cast<const char*>(code) + k * stride);
        float* o = work + room * static_cast<std::size_t>(s.out);
        const float* a = work + room * static_cast<std::size_t>(s.in[0]);
        const float* b = work + room * static_cast<std::size_t>(s.in[1]);
        const float* c = work + room * static_cast<std::size_t>(s.in[2]);
        // Sums, differences and products all take one branch-free path: with the operators
        // of a random program the branch of a jump table would miss most of the time, which
        // costs more than the two unneeded operations.
        if (static_cast<std::uint32_t>(s.code) <= multiply) {
            const M difference = s.code == subtract ? 0xffff : 0;
            const M product = s.code == multiply ? 0xffff : 0;
            each(n, a, b, o, [difference, product](V x, V y) {
                return select(product, times(x, y), select(difference, minus(x, y), plus(x, y)));
            });
            continue;
        }
        switch (s.code) {
        case add: each(n, a, b, o, [](V x, V y) { return plus(x, y); }); break;
        case subtract: each(n, a, b, o, [](V x, V y) { return minus(x, y); }); break;
        case multiply: each(n, a, b, o, [](V x, V y) { return times(x, y); }); break;
        case divide: each(n, a, b, o, [](V x, V y) { return over(x, y); }); break;
        case negate: each(n, a, o, [](V x) { return negated(x); }); break;
        case sine: each(n, a, o, [](V x) { return sin_cos<false>(x); }); break;
        case cosine: each(n, a, o, [](V x) { return sin_cos<true>(x); }); break;
        case exponential: each(n, a, o, [](V x) { return exp(x); }); break;
        case logarithm: each(n, a, o, [](V x) { return log(x); }); break;
        case logistic: each(n, a, o, [one](V x) { return over(one, plus(exp(negated(x)), one)); }); break;
        case gauss: each(n, a, o, [](V x) { return exp(negated(times(x, x))); }); break;
        case square_root: each(n, a, o, [](V x) { return _mm512_sqrt_ps(x); }); break;
        case absolute: each(n, a, o, [](V x) { return select(is_nan(x), x, magnitude(x)); }); break;
        case sign:
            each(n, a, o, [one, zero_lanes](V x) {
                const V negative_or_zero = select(lt(x, zero_lanes), splat(-1.0f), zero_lanes);
                return select(is_nan(x), quiet_nan(), select(positive(x), one, negative_or_zero));
            });
            break;
        case step: each(n, a, o, [](V x) { return truth(positive(x), is_nan(x)); }); break;
        case choice: each(n, a, b, c, o, [](V x, V y, V z) { return select(positive(x), y, z); }); break;
        case equal: each(n, a, b, o, [](V x, V y) { return truth(eq(x, y), unordered(x, y)); }); break;
        case less: each(n, a, b, o, [](V x, V y) { return truth(lt(x, y), unordered(x, y)); }); break;
        case less_or_equal: each(n, a, b, o, [](V x, V y) { return truth(le(x, y), unordered(x, y)); }); break;
        case greater: each(n, a, b, o, [](V x, V y) { return truth(gt(x, y), unordered(x, y)); }); break;
        case greater_or_equal: each(n, a, b, o, [](V x, V y) { return truth(ge(x, y), unordered(x, y)); }); break;
        case conjunction:
            each(n, a, b, o, [](V x, V y) { return truth(static_cast<M>(positive(x) & positive(y)), unordered(x, y)); });
            break;
        case disjunction:
            each(n, a, b, o, [](V x, V y) { return truth(static_cast<M>(positive(x) | positive(y)), unordered(x, y)); });
            break;
        case exclusive:
            each(n, a, b, o, [](V x, V y) { return truth(static_cast<M>(positive(x) ^ positive(y)), unordered(x, y)); });
            break;
        case negation_of_truth:
            each(n, a, o, [zero_lanes](V x) { return truth(le(x, zero_lanes), is_nan(x)); });
            break;
        case requirement: each(n, a, o, [zero_lanes](V x) { return select(positive(x), zero_lanes, quiet_nan()); }); break;
        case minimum: each(n, a, b, o, [](V x, V y) { return _mm512_min_ps(x, y); }); break;
        case maximum: each(n, a, b, o, [](V x, V y) { return _mm512_max_ps(x, y); }); break;
        case between:
            each(n, a, b, c, o, [](V x, V y, V z) {
                return truth(static_cast<M>(le(y, x) & le(x, z)), static_cast<M>(unordered(x, y) | is_nan(z)));
            });
            break;
        case constrain:
            each(n, a, b, c, o, [](V x, V y, V z) {
                return select(static_cast<M>(unordered(x, y) | is_nan(z)), quiet_nan(),
                              _mm512_max_ps(y, _mm512_min_ps(z, x)));
            });
            break;
        default: fill(n, o, quiet_nan()); break;
        }
    }
}

void read_columns_avx512(const Column_read* reads, std::size_t read_count, const std::int32_t* entry_rows,
                         std::size_t stride, std::size_t entries) noexcept {
    const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7fc00000));
    for (std::size_t e = 0; e < entries; ++e) {
        const auto* r = reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(entry_rows) + e * stride);
        // Lane j reads stored row 3 - j.
        const __m128i rows = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i non_negative = _mm_cmpgt_epi32(rows, _mm_set1_epi32(-1));
        // The row indices and their mask for one row count; the columns of a series share it.
        std::int64_t known = -1;
        __m128 ok = nan;
        std::uint32_t at[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < read_count; ++k) {
            const Column_read& c = reads[k];
            float* out = c.out + 4 * e;
            if (c.row_count <= 0) {
                _mm_storeu_ps(out, nan);
                continue;
            }
            if (c.row_count != known) {
                known = c.row_count;
                // Every int32 row is below a count past the int32 range.
                const bool bounded = known <= 0x7fffffff;
                const std::uint32_t limit = bounded ? static_cast<std::uint32_t>(known) : 0x80000000u;
                __m128i inside = non_negative;
                if (bounded)
                    inside = _mm_and_si128(inside, _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<std::int32_t>(limit)), rows));
                ok = _mm_castsi128_ps(inside);
                // Four plain loads beat the gather instruction on some processors; a row
                // outside the series reads row 0 and is replaced by NaN.
                for (int j = 0; j < 4; ++j) {
                    const auto q = static_cast<std::uint32_t>(r[3 - j]);
                    at[j] = q < limit ? q : 0;
                }
            }
            const double* v = c.values;
            const __m256d x = _mm256_setr_pd(v[at[0]], v[at[1]], v[at[2]], v[at[3]]);
            _mm_storeu_ps(out, _mm_blendv_ps(nan, _mm256_cvtpd_ps(x), ok));
        }
    }
}

}  // namespace program_x4_kernels
}  // namespace math
