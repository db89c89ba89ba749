// Polynomial approximations after range reduction, in plain SSE2 (no fused multiply-add, so
// every build gives the same bits). The wider program kernels (program_x4_kernels_*.cpp) repeat
// these steps in the same order: a change here must be made there too.

#include "math/eval/vector_math_x4.hpp"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "math/eval/program_x4_kernels.hpp"

namespace math {
namespace x4 {

namespace {
inline __m128 splat(float f) noexcept { return _mm_set1_ps(f); }
inline __m128 select(__m128 mask, __m128 a, __m128 b) noexcept {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// 2^k for integer lanes k in [-126, 127].
inline __m128 power_of_two(__m128i k) noexcept {
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
}
}  // namespace

Lanes_x4 exp(Lanes_x4 xin) noexcept {
    const __m128 x0 = xin;
    // Above ln(FLT_MAX) the result overflows; below ln(2^-150) it rounds to 0.
    const __m128 too_big = _mm_cmpgt_ps(x0, splat(88.72283172607421875f));
    const __m128 too_small = _mm_cmplt_ps(x0, splat(-103.97208404541015625f));
    const __m128 nan = _mm_cmpunord_ps(x0, x0);
    __m128 x = _mm_min_ps(_mm_max_ps(x0, splat(-104.0f)), splat(88.8f));

    // x = n ln2 + r, |r| <= ln2 / 2, with ln2 split so that n * hi is exact.
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, splat(1.44269504088896341f)));
    const __m128 fn = _mm_cvtepi32_ps(n);
    x = _mm_sub_ps(x, _mm_mul_ps(fn, splat(0.693359375f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fn, splat(-2.12194440e-4f)));

    const __m128 z = _mm_mul_ps(x, x);
    __m128 y = splat(1.9875691500e-4f);
    y = _mm_add_ps(_mm_mul_ps(y, x), splat(1.3981999507e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), splat(8.3334519073e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), splat(4.1665795894e-2f));
    y = _mm_add_ps(_mm_mul_ps(y, x), splat(1.6666665459e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, x), splat(5.0000001201e-1f));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), splat(1.0f));

    // Scaling by 2^n in two exact halves reaches 2^128 and rounds subnormal results once.
    const __m128i half = _mm_srai_epi32(n, 1);
    y = _mm_mul_ps(_mm_mul_ps(y, power_of_two(half)), power_of_two(_mm_sub_epi32(n, half)));

    y = select(too_big, splat(std::numeric_limits<float>::infinity()), y);
    y = _mm_andnot_ps(too_small, y);
    return select(nan, x0, y);
}

Lanes_x4 log(Lanes_x4 xin) noexcept {
    const __m128 x0 = xin;
    const __m128 zero = _mm_setzero_ps();
    const __m128 inf = splat(std::numeric_limits<float>::infinity());
    const __m128 negative = _mm_cmplt_ps(x0, zero);
    const __m128 is_zero = _mm_cmpeq_ps(x0, zero);
    const __m128 nan = _mm_or_ps(_mm_cmpunord_ps(x0, x0), negative);
    const __m128 is_inf = _mm_cmpeq_ps(x0, inf);

    // Subnormal arguments are scaled into the normal range first.
    const __m128 subnormal = _mm_cmplt_ps(x0, splat(std::numeric_limits<float>::min()));
    __m128 x = select(subnormal, _mm_mul_ps(x0, splat(8388608.0f)), x0);
    const __m128 bias = _mm_and_ps(subnormal, splat(23.0f));

    // x = m 2^e with m in [0.5, 1).
    const __m128i bits = _mm_castps_si128(x);
    __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)));
    e = _mm_sub_ps(e, bias);
    __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)),
                                             _mm_set1_epi32(0x3f000000)));
    // m below sqrt(1/2) becomes 2m - 1 with e one less, otherwise m - 1: |m| < 0.42.
    const __m128 low = _mm_cmplt_ps(m, splat(0.707106781186547524f));
    e = _mm_sub_ps(e, _mm_and_ps(low, splat(1.0f)));
    m = _mm_sub_ps(_mm_add_ps(m, _mm_and_ps(low, m)), splat(1.0f));

    const __m128 z = _mm_mul_ps(m, m);
    __m128 y = splat(7.0376836292e-2f);
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(-1.1514610310e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(1.1676998740e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(-1.2420140846e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(1.4249322787e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(-1.6668057665e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(2.0000714765e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(-2.4999993993e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, m), splat(3.3333331174e-1f));
    y = _mm_mul_ps(_mm_mul_ps(y, m), z);
    y = _mm_add_ps(y, _mm_mul_ps(e, splat(-2.12194440e-4f)));
    y = _mm_sub_ps(y, _mm_mul_ps(z, splat(0.5f)));
    __m128 r = _mm_add_ps(m, y);
    r = _mm_add_ps(r, _mm_mul_ps(e, splat(0.693359375f)));

    r = select(is_zero, splat(-std::numeric_limits<float>::infinity()), r);
    r = select(is_inf, inf, r);
    return select(nan, _mm_set1_ps(std::numeric_limits<float>::quiet_NaN()), r);
}

namespace {
// Both functions reduce x by multiples of pi/4 (in three exact parts) to |r| <= pi/4 and pick
// the sine or cosine polynomial by the octant.
template <bool cosine>
__m128 sin_cos(__m128 x0) noexcept {
    const __m128 sign_bit = splat(-0.0f);
    __m128 x = _mm_andnot_ps(sign_bit, x0);
    // Octant j made even; y the matching multiple of pi/4.
    __m128i j = _mm_cvttps_epi32(_mm_mul_ps(x, splat(1.27323954473516f)));
    j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const __m128 y = _mm_cvtepi32_ps(j);
    j = _mm_and_si128(j, _mm_set1_epi32(7));
    // The sign flips in octants 4 to 7 (and for the cosine in 2 to 5); the sine of a negative
    // argument takes the argument's sign as well.
    const __m128i upper = _mm_cmpgt_epi32(j, _mm_set1_epi32(3));
    j = _mm_sub_epi32(j, _mm_and_si128(upper, _mm_set1_epi32(4)));
    __m128i flip = upper;
    if (cosine) flip = _mm_xor_si128(flip, _mm_cmpgt_epi32(j, _mm_set1_epi32(1)));
    __m128 sign = _mm_and_ps(_mm_castsi128_ps(flip), sign_bit);
    if (!cosine) sign = _mm_xor_ps(sign, _mm_and_ps(x0, sign_bit));

    x = _mm_sub_ps(x, _mm_mul_ps(y, splat(0.78515625f)));
    x = _mm_sub_ps(x, _mm_mul_ps(y, splat(2.4187564849853515625e-4f)));
    x = _mm_sub_ps(x, _mm_mul_ps(y, splat(3.77489497744594108e-8f)));
    const __m128 z = _mm_mul_ps(x, x);

    __m128 c = splat(2.443315711809948e-5f);
    c = _mm_add_ps(_mm_mul_ps(c, z), splat(-1.388731625493765e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, z), splat(4.166664568298827e-2f));
    c = _mm_mul_ps(_mm_mul_ps(c, z), z);
    c = _mm_add_ps(_mm_sub_ps(c, _mm_mul_ps(z, splat(0.5f))), splat(1.0f));

    __m128 s = splat(-1.9515295891e-4f);
    s = _mm_add_ps(_mm_mul_ps(s, z), splat(8.3321608736e-3f));
    s = _mm_add_ps(_mm_mul_ps(s, z), splat(-1.6666654611e-1f));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), x), x);

    // Octants 1 and 2 (after the fold) use the other polynomial.
    const __m128 other = _mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(j, _mm_set1_epi32(1)),
                                                       _mm_cmpeq_epi32(j, _mm_set1_epi32(2))));
    __m128 r = cosine ? select(other, s, c) : select(other, c, s);
    r = _mm_xor_ps(r, sign);

    // Beyond 64 the reduction loses digits near the zeros: larger, infinite and NaN
    // arguments take the standard functions, lane by lane.
    const __m128 wide = _mm_cmpnle_ps(_mm_andnot_ps(sign_bit, x0), splat(64.0f));
    const int lanes = _mm_movemask_ps(wide);
    if (lanes != 0) {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, x0);
        _mm_store_ps(out, r);
        using namespace program_x4_kernels;
        sin_cos_by_library(cosine ? Code::cosine : Code::sine, in, out, static_cast<std::uint32_t>(lanes));
        r = _mm_load_ps(out);
    }
    return r;
}
}  // namespace

Lanes_x4 sin(Lanes_x4 x) noexcept { return sin_cos<false>(x); }
Lanes_x4 cos(Lanes_x4 x) noexcept { return sin_cos<true>(x); }

}  // namespace x4

namespace program_x4_kernels {

void sin_cos_by_library(Code function, const float* in, float* out, std::uint32_t lanes) noexcept {
    for (int k = 0; lanes != 0; ++k, lanes >>= 1)
        if (lanes & 1u) out[k] = function == Code::cosine ? std::cos(in[k]) : std::sin(in[k]);
}

}  // namespace program_x4_kernels
}  // namespace math
