// Operator kernels of the four-row path: single-precision lanes, with the operators that the
// four-row path computes in double precision done per lane.

#include "math/eval/kernels_x4.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/special_functions.hpp"
#include "math/eval/vector_math_x4.hpp"
#include "math/eval/windows.hpp"

namespace math {
namespace x4 {

namespace {

inline Lanes_x4 splat(float f) noexcept { return _mm_set1_ps(f); }
// An unordered comparison of a lane with itself is all ones only where the lane is NaN.
inline Lanes_x4 is_nan(Lanes_x4 a) noexcept { return _mm_cmpunord_ps(a, a); }
inline Lanes_x4 select(Lanes_x4 mask, Lanes_x4 a, Lanes_x4 b) noexcept {
    // A bitwise blend, so each mask lane must be all ones or all zeros, as the SSE comparisons
    // produce.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// 1.0 where the mask holds, 0.0 where not, and the quiet NaN where nan_mask holds.
inline Lanes_x4 truth(Lanes_x4 mask, Lanes_x4 nan_mask) noexcept {
    // Masking the bits of 1.0 gives 1.0 or +0.0 per lane.
    return select(nan_mask, nan_x4(), _mm_and_ps(mask, splat(1.0f)));
}
// An ordered comparison: a NaN lane counts as not positive.
inline Lanes_x4 positive(Lanes_x4 a) noexcept { return _mm_cmpgt_ps(a, _mm_setzero_ps()); }
// The product with -1: every number changes sign and a NaN passes as it is, sign bit included.
// Written out, since compilers turn a product with -1 into a sign flip, NaN included.
inline Lanes_x4 negate(Lanes_x4 a) noexcept { return select(is_nan(a), a, _mm_xor_ps(a, splat(-0.0f))); }

template <class F>
inline Lanes_x4 per_lane(Lanes_x4 a, F f) {
    // Spills the lanes to an aligned array, applies the scalar f in place and reloads, keeping
    // each value in its lane.
    alignas(16) float x[4];
    _mm_store_ps(x, a);
    for (float& v : x) v = f(v);
    return _mm_load_ps(x);
}
template <class F>
inline Lanes_x4 per_lane(Lanes_x4 a, Lanes_x4 b, F f) {
    alignas(16) float x[4], y[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int j = 0; j < 4; ++j) x[j] = f(x[j], y[j]);
    return _mm_load_ps(x);
}

// A named function, so map1 can take it directly.
inline Lanes_x4 exp_lanes(Lanes_x4 a) noexcept { return x4::exp(a); }

template <class F>
inline void map0(std::size_t n, Lanes_x4* out, F f) {
    // f is called once and its value copied into all n elements.
    const Lanes_x4 v = f();
    for (std::size_t e = 0; e < n; ++e) out[e] = v;
}
template <class F>
inline void map1(std::size_t n, const Lanes_x4* a, Lanes_x4* out, F f) {
    for (std::size_t e = 0; e < n; ++e) out[e] = f(a[e]);
}
template <class F>
inline void map2(std::size_t n, const Lanes_x4* a, const Lanes_x4* b, Lanes_x4* out, F f) {
    for (std::size_t e = 0; e < n; ++e) out[e] = f(a[e], b[e]);
}
template <class F>
inline void map3(std::size_t n, const Lanes_x4* a, const Lanes_x4* b, const Lanes_x4* c, Lanes_x4* out, F f) {
    for (std::size_t e = 0; e < n; ++e) out[e] = f(a[e], b[e], c[e]);
}

// Half away from zero, with the 0.5 added in single precision first: the largest float below
// 0.5 becomes exactly 1 and rounds to 1.
float round_lane(float a) noexcept {
    // For example -2.5f gives ceil(-3.0) = -3, and 2.5f gives floor(3.0) = 3; a NaN fails a < 0
    // and stays NaN through the second branch.
    if (a < 0.0f) return static_cast<float>(std::ceil(static_cast<double>(a - 0.5f)));
    return static_cast<float>(std::floor(static_cast<double>(a + 0.5f)));
}

float factorial_lane(float a) noexcept {
    // a + 1 is rounded back to float before tgamma, so the argument is a float value; a = 4 gives
    // tgamma(5) = 24.
    const double y = static_cast<double>(static_cast<float>(static_cast<double>(a) + 1.0));
    return static_cast<float>(special::tgamma(y));
}

using evaluation::abs64;

}  // namespace

// Pointwise operators that read no data: the variable and the column windows, every id from
// WMA_COLUMN to SMM_COLUMN included, are excluded.
bool is_pure(int id) noexcept {
    return op::is_pointwise(id) && id != op::VARIABLE && id != op::DELAY_COLUMN &&
           id != op::SMA_COLUMN && !(id >= op::WMA_COLUMN && id <= op::SMM_COLUMN);
}

// Fills n four-row elements from the argument arrays the operator uses; other argument pointers go
// unread, and an id with no case gives NaN in every lane.
void apply_pure(const Op& o, std::size_t n, const Lanes_x4* a0, const Lanes_x4* a1, const Lanes_x4* a2,
                Lanes_x4* out) noexcept {
    switch (static_cast<std::uint32_t>(o.id)) {
    // The constant is narrowed to float once, outside the loop.
    case op::CONSTANT: { const float c = static_cast<float>(o.value); return map0(n, out, [c] { return splat(c); }); }
    case op::INTEGER: { const float c = static_cast<float>(o.integer); return map0(n, out, [c] { return splat(c); }); }
    case op::ADD: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_add_ps(a, b); });
    case op::SUBTRACT: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_sub_ps(a, b); });
    case op::MULTIPLY: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_mul_ps(a, b); });
    case op::DIVIDE: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_div_ps(a, b); });
    case op::SIN: return map1(n, a0, out, [](Lanes_x4 a) { return x4::sin(a); });
    case op::COS: return map1(n, a0, out, [](Lanes_x4 a) { return x4::cos(a); });
    case op::NEGATE: return map1(n, a0, out, negate);
    // Evaluated lane by lane, since the gamma function has no packed form here.
    case op::FACTORIAL: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, factorial_lane); });
    case op::POW:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            return per_lane(a, b, [](float x, float y) { return std::pow(x, y); });
        });
    case op::EXP: return map1(n, a0, out, exp_lanes);
    case op::LOG: return map1(n, a0, out, [](Lanes_x4 a) { return x4::log(a); });
    case op::ABS:
        // A NaN passes unchanged; every other lane loses its sign bit.
        return map1(n, a0, out, [](Lanes_x4 a) { return select(is_nan(a), a, _mm_andnot_ps(splat(-0.0f), a)); });
    // A NaN or non-positive condition fails positive() and picks f.
    case op::IF: return map3(n, a0, a1, a2, out, [](Lanes_x4 c, Lanes_x4 t, Lanes_x4 f) { return select(positive(c), t, f); });
    case op::EQUATION_EQUAL:
    case op::EQUAL:
        // The unordered mask turns a comparison with a NaN operand into NaN rather than 0.
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return truth(_mm_cmpeq_ps(a, b), _mm_cmpunord_ps(a, b)); });
    case op::CUSTOM0: case op::CUSTOM1: case op::CUSTOM2: case op::CUSTOM3:
        // These operators give 0 in every lane.
        return map0(n, out, [] { return _mm_setzero_ps(); });
    case op::LOGISTIC:
        return map1(n, a0, out, [](Lanes_x4 a) {
            // 1 / (exp(-a) + 1): a large negative a makes exp overflow to infinity and the result
            // 0; a NaN passes through negate and exp.
            return _mm_div_ps(splat(1.0f), _mm_add_ps(exp_lanes(negate(a)), splat(1.0f)));
        });
    // 1 for a > 0, 0 for a <= 0, NaN for NaN.
    case op::STEP: return map1(n, a0, out, [](Lanes_x4 a) { return truth(positive(a), is_nan(a)); });
    case op::SGN:
        return map1(n, a0, out, [](Lanes_x4 a) {
            // The two masks never hold together, so zero gets 0 from both being false.
            const Lanes_x4 v = _mm_or_ps(_mm_and_ps(positive(a), splat(1.0f)),
                                       _mm_and_ps(_mm_cmplt_ps(a, _mm_setzero_ps()), splat(-1.0f)));
            return select(is_nan(a), nan_x4(), v);
        });
    // exp(-a * a), with the square taken in single precision.
    case op::GAUSS: return map1(n, a0, out, [](Lanes_x4 a) { return exp_lanes(negate(_mm_mul_ps(a, a))); });
    // minps and maxps return their second operand unless the first one wins an ordered
    // comparison: exactly "a0 < a1 ? a0 : a1" with no NaN test.
    case op::MIN: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_min_ps(a, b); });
    // By the same rule, MAX(NaN, 1) is 1 while MAX(1, NaN) is NaN.
    case op::MAX: return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return _mm_max_ps(a, b); });
    case op::MOD:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            return per_lane(a, b, [](float x, float y) {
                // fmod in double; the result takes the sign of x, so fmod(-7, 3) is -1, and a zero
                // y gives NaN.
                return static_cast<float>(std::fmod(static_cast<double>(x), static_cast<double>(y)));
            });
        });
    case op::FLOOR:
        return map1(n, a0, out, [](Lanes_x4 a) {
            // Widening a float to double is exact, so floor and the narrowing back lose nothing.
            return per_lane(a, [](float v) { return static_cast<float>(std::floor(static_cast<double>(v))); });
        });
    case op::CEIL:
        return map1(n, a0, out, [](Lanes_x4 a) {
            return per_lane(a, [](float v) { return static_cast<float>(std::ceil(static_cast<double>(v))); });
        });
    case op::ROUND: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, round_lane); });
    // std::tan here is the float overload, evaluated in single precision.
    case op::TAN: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::tan(v); }); });
    case op::LESS:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return truth(_mm_cmplt_ps(a, b), _mm_cmpunord_ps(a, b)); });
    case op::LESS_OR_EQUAL:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return truth(_mm_cmple_ps(a, b), _mm_cmpunord_ps(a, b)); });
    case op::GREATER:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return truth(_mm_cmpgt_ps(a, b), _mm_cmpunord_ps(a, b)); });
    case op::GREATER_OR_EQUAL:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) { return truth(_mm_cmpge_ps(a, b), _mm_cmpunord_ps(a, b)); });
    case op::AND:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            // Both lanes must be positive for 1; a NaN in either operand gives NaN.
            return truth(_mm_and_ps(positive(a), positive(b)), _mm_cmpunord_ps(a, b));
        });
    case op::OR:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            return truth(_mm_or_ps(positive(a), positive(b)), _mm_cmpunord_ps(a, b));
        });
    case op::XOR:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            // The exclusive or of the two all-ones/all-zeros masks is 1 where exactly one operand
            // is positive.
            return truth(_mm_xor_ps(positive(a), positive(b)), _mm_cmpunord_ps(a, b));
        });
    case op::NOT:
        // 1 where a <= 0, so zero counts as false input.
        return map1(n, a0, out, [](Lanes_x4 a) { return truth(_mm_cmple_ps(a, _mm_setzero_ps()), is_nan(a)); });
    case op::TANH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::tanh(v); }); });
    // A negative lane gives NaN.
    case op::SQRT: return map1(n, a0, out, [](Lanes_x4 a) { return _mm_sqrt_ps(a); });
    case op::ASIN: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::asin(v); }); });
    case op::ACOS: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::acos(v); }); });
    case op::ATAN: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::atan(v); }); });
    case op::ATAN2:
        return map2(n, a0, a1, out, [](Lanes_x4 a, Lanes_x4 b) {
            return per_lane(a, b, [](float y, float x) { return std::atan2(y, x); });
        });
    // Clears the NaN bits where a is positive, giving +0.0; where a is not positive, NaN included,
    // the lane is NaN.
    case op::REQUIRE: return map1(n, a0, out, [](Lanes_x4 a) { return _mm_andnot_ps(positive(a), nan_x4()); });
    case op::BETWEEN:
        return map3(n, a0, a1, a2, out, [](Lanes_x4 a, Lanes_x4 lo, Lanes_x4 hi) {
            // A NaN in any of the three operands gives NaN; otherwise 1 when lo <= a <= hi.
            const Lanes_x4 nan = _mm_or_ps(_mm_cmpunord_ps(a, lo), is_nan(hi));
            return truth(_mm_and_ps(_mm_cmple_ps(lo, a), _mm_cmple_ps(a, hi)), nan);
        });
    case op::CONSTRAIN:
        return map3(n, a0, a1, a2, out, [](Lanes_x4 a, Lanes_x4 lo, Lanes_x4 hi) {
            const Lanes_x4 nan = _mm_or_ps(_mm_cmpunord_ps(a, lo), is_nan(hi));
            // Clamps below hi first and then above lo, so lo > hi gives lo: lo = 5, hi = 1, a = 3
            // gives max(5, min(1, 3)) = 5.
            return select(nan, nan_x4(), _mm_max_ps(lo, _mm_min_ps(hi, a)));
        });
    case op::ERF:
        return map1(n, a0, out, [](Lanes_x4 a) {
            // erf and erfc are computed in double per lane and rounded once to float.
            return per_lane(a, [](float v) { return static_cast<float>(special::erf(static_cast<double>(v))); });
        });
    case op::ERFC:
        return map1(n, a0, out, [](Lanes_x4 a) {
            return per_lane(a, [](float v) { return static_cast<float>(special::erfc(static_cast<double>(v))); });
        });
    case op::SINH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::sinh(v); }); });
    case op::COSH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::cosh(v); }); });
    case op::ASINH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::asinh(v); }); });
    case op::ACOSH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::acosh(v); }); });
    case op::ATANH: return map1(n, a0, out, [](Lanes_x4 a) { return per_lane(a, [](float v) { return std::atanh(v); }); });
    default:
        // An id with no case gives NaN in every lane.
        return map0(n, out, nan_x4);
    }
}

Lanes_x4 read_column(const Data_series& s, std::int64_t v, const int* rows, std::int64_t delay) noexcept {
    if (v < 0 || v >= s.column_count()) return nan_x4();
    const auto& column = s.columns[static_cast<std::size_t>(v)];
    // The smaller of the row count and the column length, so a short column is never read past its
    // end.
    const std::int64_t count = std::min<std::int64_t>(s.row_count(), static_cast<std::int64_t>(column.size()));
    return gather_x4(column.data(), count, rows, delay);
}

// The column window forms for a block of four rows of one series: the median is delegated per
// lane, the others read column k at lags 0 to m - 1 through back().
Lanes_x4 column_window(const Op& o, const Data_set& data, int series, const int* rows,
                     const Context& context) {
    if (o.id == op::SMM_COLUMN) {
        // The median is taken per lane in double precision, each lane with its own row test.
        alignas(16) float lane[4];
        // Lane j holds rows[3 - j], so the lanes are filled in reverse of the stored row order.
        for (int j = 0; j < 4; ++j)
            lane[j] = static_cast<float>(column_smm(data, series, rows[3 - j], context, o.index, o.integer));
        return _mm_load_ps(lane);
    }
    const long long k = window_column(data, context, o.index);
    // A negative k means the window names no column.
    if (k < 0) return nan_x4();
    // abs64 widens first, so the integer -2147483648 has no overflow; for example integer -7 with
    // history_rows 5 gives m = 2.
    std::int64_t m = abs64(o.integer) % static_cast<std::int64_t>(context.history_rows);
    if (m < 0) m = -m;
    // One row too early for its window spoils the whole block.
    for (int j = 0; j < 4; ++j)
        if (static_cast<std::int64_t>(rows[j]) - m < 0) return nan_x4();
    const Data_series& s = data.series[static_cast<std::size_t>(series)];
    // Every row has passed r >= m, so a window longer than the series has a NaN read in each
    // lane already at its newest row: the answer is known without m reads per lane.
    if (o.id != op::DELAY_COLUMN && m > s.row_count()) return nan_x4();
    // Column k at all four rows, each lag rows earlier.
    auto back = [&](std::int64_t lag) { return read_column(s, k, rows, lag); };
    switch (o.id) {
    case op::DELAY_COLUMN:
        return back(m);
    case op::SMA_COLUMN: {
        // A zero-length mean has no value.
        if (m == 0) return nan_x4();
        Lanes_x4 sum = _mm_setzero_ps();
        // Summed in single precision; a NaN read spoils only its own lane.
        for (std::int64_t i = 0; i < m; ++i) sum = _mm_add_ps(sum, back(i));
        return _mm_div_ps(sum, splat(static_cast<float>(m)));
    }
    case op::WMA_COLUMN: {
        if (m == 0) return nan_x4();
        Lanes_x4 sum = _mm_setzero_ps(), total = _mm_setzero_ps();
        // Weight i goes to lag m - i, so the newest row weighs m: for m = 3, (lag2 * 1 + lag1 * 2
        // + lag0 * 3) / 6.
        for (std::int64_t i = 1; i <= m; ++i) {
            const Lanes_x4 w = splat(static_cast<float>(i));
            sum = _mm_add_ps(sum, _mm_mul_ps(back(m - i), w));
            total = _mm_add_ps(total, w);
        }
        return _mm_div_ps(sum, total);
    }
    case op::MMA_COLUMN: {
        if (m == 0) return nan_x4();
        // The newest value's share is x = 0.001 to the power 1 / |integer|, taken from the integer
        // itself rather than from m; integer 3 gives x = 0.1.
        const double x = std::exp(std::log(0.001) / std::fabs(static_cast<double>(o.integer)));
        const Lanes_x4 newest = splat(static_cast<float>(x));
        const Lanes_x4 running = splat(static_cast<float>(1.0 - x));
        // Starts at the oldest lag and walks toward lag 0, each step keeping 1 - x of the running
        // value and adding x of the newer one.
        Lanes_x4 e = back(m - 1);
        for (std::int64_t i = 2; i <= m; ++i)
            e = _mm_add_ps(_mm_mul_ps(e, running), _mm_mul_ps(back(m - i), newest));
        return e;
    }
    default:
        // Other operators have no column window form here.
        return nan_x4();
    }
}

}  // namespace x4
}  // namespace math
