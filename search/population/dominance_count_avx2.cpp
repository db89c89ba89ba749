// The count scheme's dominance sums on four doubles per instruction (AVX2). This file is built for
// AVX2 and uses nothing but the intrinsics and its own functions in an unnamed namespace, so that
// none of its code can stand in for a baseline function of the same name.

#include <immintrin.h>

#include <cstddef>

#include "search/population/dominance_count.hpp"

namespace evo {
namespace dominance_count {
namespace {

// Adds to v, in the lanes of valid where member i dominates the lane's member, the count term
// 1 + 0.001 g / (g + 1) of the distance g = |score_i - sx|: the baseline's operations in the
// baseline's order, so every lane's sum is the same to the bit. Adding 0 elsewhere leaves a sum
// as it was, since sums start at +0 and never become -0.
inline __m256d step(__m256d v, __m256d sx, __m256d rx, __m256d si, __m256d ri, __m256d valid) noexcept {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d gap = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(si, sx));
    const __m256d term =
        _mm256_add_pd(one, _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(0.001), gap), _mm256_add_pd(gap, one)));
    const __m256d dominates = _mm256_or_pd(
        _mm256_cmp_pd(ri, rx, _CMP_LT_OQ),
        _mm256_and_pd(_mm256_cmp_pd(ri, rx, _CMP_EQ_OQ), _mm256_cmp_pd(si, sx, _CMP_NEQ_UQ)));
    return _mm256_add_pd(_mm256_and_pd(_mm256_and_pd(term, dominates), valid), v);
}

// The lanes of a block starting at x for which member x + d comes before them: lanes d on.
inline __m256d lanes_from(std::size_t d) noexcept {
    return _mm256_cmp_pd(_mm256_setr_pd(0.0, 1.0, 2.0, 3.0), _mm256_set1_pd(static_cast<double>(d)), _CMP_GE_OQ);
}

}  // namespace

std::size_t count_values_avx2(const double* score, const double* rank, std::size_t finite, double* value) noexcept {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    std::size_t x = 0;
    // Eight members a round, in two blocks that share each member i before them; a member never
    // dominates itself, so members up to x need no mask; later ones only count for later lanes.
    for (; x + 8 <= finite; x += 8) {
        const __m256d sa = _mm256_loadu_pd(score + x), ra = _mm256_loadu_pd(rank + x);
        const __m256d sb = _mm256_loadu_pd(score + x + 4), rb = _mm256_loadu_pd(rank + x + 4);
        __m256d va = _mm256_setzero_pd(), vb = _mm256_setzero_pd();
        for (std::size_t i = 0; i <= x; ++i) {
            const __m256d si = _mm256_broadcast_sd(score + i), ri = _mm256_broadcast_sd(rank + i);
            va = step(va, sa, ra, si, ri, all);
            vb = step(vb, sb, rb, si, ri, all);
        }
        for (std::size_t d = 1; d <= 2; ++d)
            va = step(va, sa, ra, _mm256_broadcast_sd(score + x + d), _mm256_broadcast_sd(rank + x + d), lanes_from(d));
        for (std::size_t i = x + 1; i <= x + 4; ++i)
            vb = step(vb, sb, rb, _mm256_broadcast_sd(score + i), _mm256_broadcast_sd(rank + i), all);
        for (std::size_t d = 1; d <= 2; ++d)
            vb = step(vb, sb, rb, _mm256_broadcast_sd(score + x + 4 + d), _mm256_broadcast_sd(rank + x + 4 + d),
                      lanes_from(d));
        _mm256_storeu_pd(value + x, va);
        _mm256_storeu_pd(value + x + 4, vb);
    }
    for (; x + 4 <= finite; x += 4) {
        const __m256d sa = _mm256_loadu_pd(score + x), ra = _mm256_loadu_pd(rank + x);
        __m256d va = _mm256_setzero_pd();
        for (std::size_t i = 0; i <= x; ++i)
            va = step(va, sa, ra, _mm256_broadcast_sd(score + i), _mm256_broadcast_sd(rank + i), all);
        for (std::size_t d = 1; d <= 2; ++d)
            va = step(va, sa, ra, _mm256_broadcast_sd(score + x + d), _mm256_broadcast_sd(rank + x + d), lanes_from(d));
        _mm256_storeu_pd(value + x, va);
    }
    return x;
}

}  // namespace dominance_count
}  // namespace evo
