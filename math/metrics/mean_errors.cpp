/*
 * Accumulates the mean-type metrics. Each block's differences become a weighted term per lane,
 * summed with Kahan compensation beside the weights, and result() reduces both with weighted_mean
 * and applies the guard that fits the term's sign. The maximum errors add the largest weighted
 * absolute error to ln(1 + mean weighted absolute error), and a NaN on either side anywhere in the
 * frame makes them +inf. The templates are instantiated here for the five listed terms.
 */
#include "math/metrics/mean_errors.hpp"

#include <cmath>
#include <limits>

#include "math/eval/vector_math_x4.hpp"

namespace math {

namespace {

// d with NaN lanes taken as +inf.
inline __m128 substituted(__m128 d) noexcept {
    // A NaN never compares equal to itself, so the unordered comparison of d with d marks just the
    // NaN lanes.
    const __m128 is_nan = _mm_cmpunord_ps(d, d);
    return _mm_or_ps(_mm_and_ps(is_nan, _mm_set1_ps(std::numeric_limits<float>::infinity())), _mm_andnot_ps(is_nan, d));
}
inline __m128d substituted(__m128d d) noexcept {
    const __m128d is_nan = _mm_cmpunord_pd(d, d);
    return _mm_or_pd(_mm_and_pd(is_nan, _mm_set1_pd(std::numeric_limits<double>::infinity())), _mm_andnot_pd(is_nan, d));
}
// Clearing the sign bit gives |x|, NaN and infinity included.
inline __m128 absolute(__m128 x) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline __m128d absolute(__m128d x) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

// The weighted term x w of one block of rows.
template <Mean_term Term>
inline __m128 weighted_term(__m128 d, __m128 w) noexcept {
    // Term is a template constant, so each instantiation always takes the same case.
    switch (Term) {
    case Mean_term::absolute: return _mm_mul_ps(absolute(substituted(d)), w);
    case Mean_term::squared: {
        const __m128 t = substituted(d);
        return _mm_mul_ps(_mm_mul_ps(w, t), t);
    }
    case Mean_term::squared_then_weighted: {
        const __m128 t = substituted(d);
        // This case squares before weighting, while the squared case weights first, and in float
        // the two orders can round differently.
        return _mm_mul_ps(_mm_mul_ps(t, t), w);
    }
    case Mean_term::log_squared: {
        const __m128 t = substituted(d);
        // The term ln(1 + t^2) grows only logarithmically with the error.
        return _mm_mul_ps(x4::log(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(t, t))), w);
    }
    // signed_value keeps d as it is, NaN lanes included, so its mean may be negative.
    default: return _mm_mul_ps(d, w);
    }
}

template <Mean_term Term>
inline __m128d weighted_term(__m128d d, __m128d w) noexcept {
    switch (Term) {
    case Mean_term::absolute: return _mm_mul_pd(absolute(substituted(d)), w);
    case Mean_term::squared: {
        const __m128d t = substituted(d);
        return _mm_mul_pd(_mm_mul_pd(w, t), t);
    }
    case Mean_term::squared_then_weighted: {
        const __m128d t = substituted(d);
        return _mm_mul_pd(_mm_mul_pd(t, t), w);
    }
    case Mean_term::log_squared: {
        alignas(16) double t[2];
        _mm_store_pd(t, substituted(d));
        // _mm_set_pd takes the high lane first, so lane 0's logarithm goes last.
        const __m128d term = _mm_set_pd(std::log(1.0 + t[1] * t[1]), std::log(1.0 + t[0] * t[0]));
        return _mm_mul_pd(term, w);
    }
    default: return _mm_mul_pd(d, w);
    }
}

template <Mean_term Term>
constexpr bool may_be_negative() noexcept { return Term == Mean_term::signed_value; }

inline bool any_lane(__m128 mask) noexcept { return _mm_movemask_ps(mask) != 0; }

// The greatest lane as a double; NaN when any lane is NaN.
template <class Lane, std::size_t N>
double greatest_lane(const Lane (&lane)[N]) noexcept {
    double greatest = lane[0];
    // The loop stops once the greatest is NaN, so lanes 1, NaN, 3 give NaN.
    for (std::size_t j = 1; j < N && !std::isnan(greatest); ++j)
        if (std::isnan(lane[j]) || lane[j] > greatest) greatest = lane[j];
    return greatest;
}
inline bool any_lane(__m128d mask) noexcept { return _mm_movemask_pd(mask) != 0; }

}  // namespace

template <Mean_term Term>
void Mean_error_x4<Term>::add(const Entry_block_x4& block) noexcept {
    for (std::size_t e = 0; e < block.count; ++e) {
        const __m128 w = block.weights[e];
        const __m128 d = _mm_sub_ps(block.data_side[e], block.model_side[e]);
        terms_.add(weighted_term<Term>(d, w));
        weights_.add(w);
    }
}

template <Mean_term Term>
double Mean_error_x4<Term>::result() const noexcept {
    // Only signed_value keeps negative means, and every other term turns them into +inf along with
    // NaN.
    return may_be_negative<Term>() ? guard_nan(mean()) : guard_non_negative(mean());
}

template <Mean_term Term>
void Mean_error_x2<Term>::add(const Pair_block_x2& block) noexcept {
    for (std::size_t p = 0; p < block.pairs; ++p) {
        // Pair p covers rows 2p and 2p + 1, and the loads need no alignment.
        const __m128d w = _mm_loadu_pd(block.weights + 2 * p);
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(block.data_side + 2 * p), _mm_loadu_pd(block.model_side + 2 * p));
        terms_.add(weighted_term<Term>(d, w));
        weights_.add(w);
    }
}

template <Mean_term Term>
double Mean_error_x2<Term>::result() const noexcept {
    return may_be_negative<Term>() ? guard_nan(mean()) : guard_non_negative(mean());
}

// Instantiates every term for both widths, so the member definitions can stay in this file.
template class Mean_error_x4<Mean_term::absolute>;
template class Mean_error_x4<Mean_term::squared>;
template class Mean_error_x4<Mean_term::squared_then_weighted>;
template class Mean_error_x4<Mean_term::log_squared>;
template class Mean_error_x4<Mean_term::signed_value>;
template class Mean_error_x2<Mean_term::absolute>;
template class Mean_error_x2<Mean_term::squared>;
template class Mean_error_x2<Mean_term::squared_then_weighted>;
template class Mean_error_x2<Mean_term::log_squared>;
template class Mean_error_x2<Mean_term::signed_value>;

void Maximum_error_x4::add(const Entry_block_x4& block) noexcept {
    for (std::size_t e = 0; e < block.count; ++e) {
        const __m128 a = block.data_side[e];
        const __m128 b = block.model_side[e];
        const __m128 w = block.weights[e];
        // Records per lane whether either side was ever NaN, which result() turns into +inf before
        // anything else.
        nan_seen_ = _mm_or_ps(nan_seen_, _mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)));
        const __m128 d = _mm_sub_ps(a, b);
        // The mean uses the NaN-substituted error, while the maximum below uses the raw one.
        terms_.add(_mm_mul_ps(absolute(substituted(d)), w));
        weights_.add(w);
        // maxps keeps its first operand only when that is greater, so a NaN maximum (or
        // product) gives way to the product.
        largest_ = _mm_max_ps(largest_, _mm_mul_ps(absolute(d), w));
    }
}

double Maximum_error_x4::result() const noexcept {
    if (any_lane(nan_seen_)) return std::numeric_limits<double>::infinity();
    alignas(16) float lane[4];
    _mm_store_ps(lane, largest_);
    // A frame with mean absolute error 0 and largest weighted error 2 scores ln 1 + 2 = 2.
    return guard_non_negative(std::log(1.0 + weighted_mean(terms_, weights_)) + greatest_lane(lane));
}

void Maximum_error_x2::add(const Pair_block_x2& block) noexcept {
    for (std::size_t p = 0; p < block.pairs; ++p) {
        const __m128d a = _mm_loadu_pd(block.data_side + 2 * p);
        const __m128d b = _mm_loadu_pd(block.model_side + 2 * p);
        const __m128d w = _mm_loadu_pd(block.weights + 2 * p);
        nan_seen_ = _mm_or_pd(nan_seen_, _mm_or_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b)));
        const __m128d d = _mm_sub_pd(a, b);
        terms_.add(_mm_mul_pd(absolute(substituted(d)), w));
        weights_.add(w);
        // A NaN product enters the maximum and a NaN maximum stays: maxpd keeps its second
        // operand unless the first is greater.
        const __m128d m = _mm_mul_pd(absolute(d), w);
        const __m128d m_is_nan = _mm_cmpunord_pd(m, m);
        // Where m is NaN the blend takes m, and elsewhere the larger of m and the running maximum.
        largest_ = _mm_or_pd(_mm_and_pd(m_is_nan, m), _mm_andnot_pd(m_is_nan, _mm_max_pd(m, largest_)));
    }
}

double Maximum_error_x2::result() const noexcept {
    if (any_lane(nan_seen_)) return std::numeric_limits<double>::infinity();
    alignas(16) double lane[2];
    _mm_store_pd(lane, largest_);
    return guard_non_negative(std::log(1.0 + weighted_mean(terms_, weights_)) + greatest_lane(lane));
}

}  // namespace math
