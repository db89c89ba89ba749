#pragma once
// Compensated per-lane sums and the weighted mean every metric frame finishes with, on four
// single-precision lanes and on two double lanes.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>

namespace math {

// A Kahan sum per lane: y = x - c; next = sum + y; c = (next - sum) - y; sum = next.
struct Kahan {
    double sum = 0.0;  // the running sum
    double c = 0.0;    // its compensation
    // Adds x to the sum.
    void add(double x) noexcept {
        const double y = x - c;
        const double next = sum + y;
        c = (next - sum) - y;
        sum = next;
    }
};

struct Kahan_x4 {
    __m128 sum = _mm_setzero_ps();  // the running sums
    __m128 c = _mm_setzero_ps();    // their compensations
    // Adds x to every lane's sum.
    void add(__m128 x) noexcept {
        const __m128 y = _mm_sub_ps(x, c);
        const __m128 next = _mm_add_ps(sum, y);
        c = _mm_sub_ps(_mm_sub_ps(next, sum), y);
        sum = next;
    }
};

struct Kahan_x2 {
    __m128d sum = _mm_setzero_pd();  // the running sums
    __m128d c = _mm_setzero_pd();    // their compensations
    // Adds x to both lanes' sums.
    void add(__m128d x) noexcept {
        const __m128d y = _mm_sub_pd(x, c);
        const __m128d next = _mm_add_pd(sum, y);
        c = _mm_sub_pd(_mm_sub_pd(next, sum), y);
        sum = next;
    }
};

// |t| per lane, where t = a - b with a NaN difference taken as +inf: the absolute error of a
// row, which never is NaN.
inline __m128 absolute_errors(__m128 a, __m128 b) noexcept {
    const __m128 d = _mm_sub_ps(a, b);
    const __m128 is_nan = _mm_cmpunord_ps(d, d);
    const __m128 t = _mm_or_ps(_mm_and_ps(is_nan, _mm_set1_ps(std::numeric_limits<float>::infinity())),
                               _mm_andnot_ps(is_nan, d));
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
}
inline __m128d absolute_errors(__m128d a, __m128d b) noexcept {
    const __m128d d = _mm_sub_pd(a, b);
    const __m128d is_nan = _mm_cmpunord_pd(d, d);
    const __m128d t = _mm_or_pd(_mm_and_pd(is_nan, _mm_set1_pd(std::numeric_limits<double>::infinity())),
                                _mm_andnot_pd(is_nan, d));
    return _mm_andnot_pd(_mm_set1_pd(-0.0), t);
}

// The frame's weighted mean of the term sums S over the weight sums W. Each lane's value is
// (S / W) x W in the lanes' precision; lanes whose W is exactly 0 are left out (a NaN W is
// not 0); the weight total is replaced by 1 when exactly 0. Four lanes add in double in lane
// order 3, 2, 1, 0, and their weights as (W0 + W2) + (W1 + W3) in single precision.
double weighted_mean(const Kahan_x4& s, const Kahan_x4& w) noexcept;
double weighted_mean(const Kahan_x2& s, const Kahan_x2& w) noexcept;

// The guard of the metrics that cannot be negative: NaN and any negative value become +inf.
inline double guard_non_negative(double e) noexcept {
    return (std::isnan(e) || e < 0.0) ? std::numeric_limits<double>::infinity() : e;
}
// The guard of the metrics that may be negative: only NaN becomes +inf.
inline double guard_nan(double e) noexcept {
    return std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
}

}  // namespace math
