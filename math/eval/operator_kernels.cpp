// The rules of the data-free operators, written once over the lane type where the paths share
// the rule, and the table that gives every operator id its kernel on each path.

#include "math/eval/operator_kernels.hpp"

#include <cmath>
#include <limits>

#include "math/eval/lane_arithmetic.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/special_functions.hpp"
#include "math/eval/vector_math_x4.hpp"

namespace math {
namespace kernels {

namespace {

// ---- lane primitives: double (masks are bool), two doubles, four floats (masks are lanes) ----

template <class L> L splat(double v) noexcept;
// Gives a constant in the lane type: the double path passes it through, the two-row path copies it
// to both lanes, and the four-row path rounds it to float once and copies it to all four lanes.
template <> double splat<double>(double v) noexcept { return v; }
template <> __m128d splat<__m128d>(double v) noexcept { return _mm_set1_pd(v); }
template <> Lanes_x4 splat<Lanes_x4>(double v) noexcept { return _mm_set1_ps(static_cast<float>(v)); }

// An integer constant in the lane type. Every int32 is exact in a double, but a float keeps only
// 24 significant bits, so on the four-row path 16777217 becomes 16777216.
template <class L> L integer(std::int32_t v) noexcept;
template <> double integer<double>(std::int32_t v) noexcept { return static_cast<double>(v); }
template <> __m128d integer<__m128d>(std::int32_t v) noexcept { return _mm_set1_pd(static_cast<double>(v)); }
template <> Lanes_x4 integer<Lanes_x4>(std::int32_t v) noexcept { return _mm_set1_ps(static_cast<float>(v)); }

// Only double and four floats have a NaN here: the two-row path reaches rules that produce a NaN
// only lane by lane in double. The rules it computes packed (constants, the four arithmetic
// operations and negation) never name one.
template <class L> L nan() noexcept;
template <> double nan<double>() noexcept { return std::numeric_limits<double>::quiet_NaN(); }
template <> Lanes_x4 nan<Lanes_x4>() noexcept { return nan_x4(); }

// Sum, difference, product and quotient are in lane_arithmetic.hpp; negation is a product
// with -1 on the packed paths.
inline double negate(double a) noexcept { return -a; }
// Routes the two-row negation to negate_x2, which flips the sign of numbers but leaves a NaN with
// its own sign bit.
inline __m128d negate(__m128d a) noexcept { return negate_x2(a); }

// On the double path a mask is a bool, so the rules below compose masks with plain logic, and
// select becomes a conditional.
inline bool is_nan(double a) noexcept { return std::isnan(a); }
// True when either operand is NaN, matching _mm_cmpunord_ps lane by lane on the four-row path.
inline bool unordered(double a, double b) noexcept { return std::isnan(a) || std::isnan(b); }
inline bool eq(double a, double b) noexcept { return a == b; }
inline bool lt(double a, double b) noexcept { return a < b; }
inline bool le(double a, double b) noexcept { return a <= b; }
inline bool gt(double a, double b) noexcept { return a > b; }
inline bool ge(double a, double b) noexcept { return a >= b; }
inline bool both(bool a, bool b) noexcept { return a && b; }
inline bool either(bool a, bool b) noexcept { return a || b; }
inline bool differ(bool a, bool b) noexcept { return a != b; }
inline double select(bool m, double a, double b) noexcept { return m ? a : b; }
// The undefined test is checked first, so a NaN operand never yields 0. For example, eq(NaN, 1) is
// false, yet the result is NaN.
inline double truth(bool m, bool undefined) noexcept {
    return undefined ? std::numeric_limits<double>::quiet_NaN() : (m ? 1.0 : 0.0);
}
// When either operand is NaN, or when they compare equal, this returns b, as minps does. That
// keeps the double and four-row forms of lesser and greater_of in step.
inline double lesser(double a, double b) noexcept { return a < b ? a : b; }
inline double greater_of(double a, double b) noexcept { return a > b ? a : b; }
inline double magnitude(double a) noexcept { return std::fabs(a); }

// Four-row masks come from the packed comparisons: each lane is all ones where the test holds and
// all zeros elsewhere, and an ordered comparison with a NaN gives zeros.
inline Lanes_x4 is_nan(Lanes_x4 a) noexcept { return _mm_cmpunord_ps(a, a); }
inline Lanes_x4 unordered(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmpunord_ps(a, b); }
inline Lanes_x4 eq(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmpeq_ps(a, b); }
inline Lanes_x4 lt(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmplt_ps(a, b); }
inline Lanes_x4 le(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmple_ps(a, b); }
inline Lanes_x4 gt(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmpgt_ps(a, b); }
inline Lanes_x4 ge(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_cmpge_ps(a, b); }
// On all-ones and all-zeros lanes, the bitwise and, or and xor work as logical and, or and xor per
// lane.
inline Lanes_x4 both(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_and_ps(a, b); }
inline Lanes_x4 either(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_or_ps(a, b); }
inline Lanes_x4 differ(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_xor_ps(a, b); }
// Bitwise blend: a where the mask lane is all ones, b where it is all zeros. This needs masks from
// the comparisons; a lane mixing ones and zeros would splice bit patterns.
inline Lanes_x4 select(Lanes_x4 m, Lanes_x4 a, Lanes_x4 b) noexcept {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
// An all-ones lane ANDed with the bits of 1.0f leaves 1.0f, and a zero lane leaves 0.0f. Undefined
// lanes are then overwritten with NaN.
inline Lanes_x4 truth(Lanes_x4 m, Lanes_x4 undefined) noexcept {
    return select(undefined, nan_x4(), _mm_and_ps(m, _mm_set1_ps(1.0f)));
}
// minps and maxps: the first operand where it wins an ordered comparison, else the second.
inline Lanes_x4 lesser(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_min_ps(a, b); }
// With equal operands the second wins. greater_of(+0, -0) is -0, and lesser(0.0f, -0.0f) is -0.0f,
// since neither ordered comparison holds.
inline Lanes_x4 greater_of(Lanes_x4 a, Lanes_x4 b) noexcept { return _mm_max_ps(a, b); }
// Clears the sign bit with a mask of -0.0f. A NaN loses its sign bit too, so the absolute rule
// below restores NaN lanes.
inline Lanes_x4 magnitude(Lanes_x4 a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
// The product with -1: every number changes sign and a NaN passes as it is, sign bit included.
// Written out, since compilers turn a product with -1 into a sign flip, NaN included.
inline Lanes_x4 negate(Lanes_x4 a) noexcept { return select(is_nan(a), a, _mm_xor_ps(a, _mm_set1_ps(-0.0f))); }

// Stores the four lanes into an aligned array, applies f to each, and reloads them in the same
// order, so lane j of the result is f of lane j.
template <class F>
Lanes_x4 per_lane(Lanes_x4 a, F f) {
    alignas(16) float x[4];
    _mm_store_ps(x, a);
    for (float& v : x) v = f(v);
    return _mm_load_ps(x);
}
// The two-operand form pairs the lanes at the same index: lane j of the result is f(a[j], b[j]).
template <class F>
Lanes_x4 per_lane(Lanes_x4 a, Lanes_x4 b, F f) {
    alignas(16) float x[4], y[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int j = 0; j < 4; ++j) x[j] = f(x[j], y[j]);
    return _mm_load_ps(x);
}

// The functions: double from the standard library (Boost.Math for the inverse hyperbolic ones),
// four floats from the vector library or the float functions lane by lane.
inline double sin(double a) noexcept { return std::sin(a); }
inline double cos(double a) noexcept { return std::cos(a); }
inline double exp(double a) noexcept { return std::exp(a); }
inline double log(double a) noexcept { return std::log(a); }
inline double sqrt(double a) noexcept { return std::sqrt(a); }
inline double pow(double a, double b) noexcept { return std::pow(a, b); }
inline double tan(double a) noexcept { return std::tan(a); }
inline double tanh(double a) noexcept { return std::tanh(a); }
inline double asin(double a) noexcept { return std::asin(a); }
inline double acos(double a) noexcept { return std::acos(a); }
inline double atan(double a) noexcept { return std::atan(a); }
inline double atan2(double a, double b) noexcept { return std::atan2(a, b); }
inline double sinh(double a) noexcept { return std::sinh(a); }
inline double cosh(double a) noexcept { return std::cosh(a); }
// On the double path the inverse hyperbolic functions come from special, while the four-row forms
// below call std::asinh, std::acosh and std::atanh on float lane by lane.
inline double asinh(double a) noexcept { return special::asinh(a); }
inline double acosh(double a) noexcept { return special::acosh(a); }
inline double atanh(double a) noexcept { return special::atanh(a); }

// sin, cos, exp and log on the four-row path work on all four lanes at once through x4. The
// functions without a vector form go through per_lane.
inline Lanes_x4 sin(Lanes_x4 a) noexcept { return x4::sin(a); }
inline Lanes_x4 cos(Lanes_x4 a) noexcept { return x4::cos(a); }
inline Lanes_x4 exp(Lanes_x4 a) noexcept { return x4::exp(a); }
inline Lanes_x4 log(Lanes_x4 a) noexcept { return x4::log(a); }
// sqrtps gives the correctly rounded single-precision root in each lane, so this needs no per-lane
// call.
inline Lanes_x4 sqrt(Lanes_x4 a) noexcept { return _mm_sqrt_ps(a); }
// With float arguments std::pow picks its float overload, so each lane is computed and rounded in
// single precision.
inline Lanes_x4 pow(Lanes_x4 a, Lanes_x4 b) noexcept {
    return per_lane(a, b, [](float x, float y) { return std::pow(x, y); });
}
inline Lanes_x4 tan(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::tan(v); }); }
inline Lanes_x4 tanh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::tanh(v); }); }
inline Lanes_x4 asin(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::asin(v); }); }
inline Lanes_x4 acos(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::acos(v); }); }
inline Lanes_x4 atan(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::atan(v); }); }
inline Lanes_x4 atan2(Lanes_x4 a, Lanes_x4 b) noexcept {
    return per_lane(a, b, [](float y, float x) { return std::atan2(y, x); });
}
inline Lanes_x4 sinh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::sinh(v); }); }
inline Lanes_x4 cosh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::cosh(v); }); }
inline Lanes_x4 asinh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::asinh(v); }); }
inline Lanes_x4 acosh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::acosh(v); }); }
inline Lanes_x4 atanh(Lanes_x4 a) noexcept { return per_lane(a, [](float v) { return std::atanh(v); }); }

// These take a lane value only for its type, which lets the generic rules name 0, 1 and NaN
// without spelling the lane type.
template <class L> L zero_like(L) noexcept { return splat<L>(0.0); }
template <class L> L one_like(L) noexcept { return splat<L>(1.0); }
template <class L> L nan_like(L) noexcept { return nan<L>(); }
// A NaN is never positive: the ordered comparison with zero fails, so the mask is false or all
// zeros.
template <class L> auto positive(L a) noexcept { return gt(a, zero_like(a)); }

// ---- the rules, each over any lane type that has the primitives it names ----

constexpr auto constant = [](const Op& o, auto a, auto, auto) noexcept { return splat<decltype(a)>(o.value); };
// Reads the op's integer field, not its value field, and converts it through integer<>.
constexpr auto integer_constant = [](const Op& o, auto a, auto, auto) noexcept {
    return integer<decltype(a)>(o.integer);
};
// The arithmetic rules take add, sub, mul and div from lane_arithmetic.hpp. All three operand
// slots are always passed, and rules ignore the ones they do not use.
constexpr auto sum = [](const Op&, auto a, auto b, auto) noexcept { return add(a, b); };
constexpr auto difference = [](const Op&, auto a, auto b, auto) noexcept { return sub(a, b); };
constexpr auto product = [](const Op&, auto a, auto b, auto) noexcept { return mul(a, b); };
constexpr auto quotient = [](const Op&, auto a, auto b, auto) noexcept { return div(a, b); };
constexpr auto negation = [](const Op&, auto a, auto, auto) noexcept { return negate(a); };
constexpr auto sine = [](const Op&, auto a, auto, auto) noexcept { return sin(a); };
constexpr auto cosine = [](const Op&, auto a, auto, auto) noexcept { return cos(a); };
constexpr auto power = [](const Op&, auto a, auto b, auto) noexcept { return pow(a, b); };
constexpr auto exponential = [](const Op&, auto a, auto, auto) noexcept { return exp(a); };
constexpr auto logarithm = [](const Op&, auto a, auto, auto) noexcept { return log(a); };
// Passes a NaN through unchanged, since magnitude would clear its sign bit on the four-row path.
constexpr auto absolute = [](const Op&, auto a, auto, auto) noexcept { return select(is_nan(a), a, magnitude(a)); };
// Picks b where a > 0 and c otherwise. A NaN condition is not positive, so choice(NaN, 1, 2) is 2.
constexpr auto choice = [](const Op&, auto a, auto b, auto c) noexcept { return select(positive(a), b, c); };
// Gives 1 or 0, or NaN when either side is NaN. Op ids 16 and 34 share this rule.
constexpr auto equal = [](const Op&, auto a, auto b, auto) noexcept { return truth(eq(a, b), unordered(a, b)); };
// Ignores every operand and uses a only for its lane type.
constexpr auto zero = [](const Op&, auto a, auto, auto) noexcept { return zero_like(a); };
// 1 / (exp(-a) + 1). For a = 0 this is 1 / 2 = 0.5. For a very negative a, exp overflows to
// infinity and the result is 0.
constexpr auto logistic = [](const Op&, auto a, auto, auto) noexcept {
    return div(one_like(a), add(exp(negate(a)), one_like(a)));
};
// Gives 1 for a > 0, 0 for a <= 0, and NaN for NaN.
constexpr auto step = [](const Op&, auto a, auto, auto) noexcept { return truth(positive(a), is_nan(a)); };
// Gives -1, 0 or 1. A -0 is neither below nor above zero, so it gives 0, and a NaN is caught by
// the outer select.
constexpr auto sign = [](const Op&, auto a, auto, auto) noexcept {
    const auto negative_or_zero = select(lt(a, zero_like(a)), splat<decltype(a)>(-1.0), zero_like(a));
    return select(is_nan(a), nan_like(a), select(positive(a), one_like(a), negative_or_zero));
};
// exp(-a*a): 1 at a = 0, and about 0.3679 at a = ±1.
constexpr auto gauss = [](const Op&, auto a, auto, auto) noexcept { return exp(negate(mul(a, a))); };
constexpr auto tangent = [](const Op&, auto a, auto, auto) noexcept { return tan(a); };
constexpr auto less = [](const Op&, auto a, auto b, auto) noexcept { return truth(lt(a, b), unordered(a, b)); };
constexpr auto less_or_equal = [](const Op&, auto a, auto b, auto) noexcept { return truth(le(a, b), unordered(a, b)); };
constexpr auto greater = [](const Op&, auto a, auto b, auto) noexcept { return truth(gt(a, b), unordered(a, b)); };
constexpr auto greater_or_equal = [](const Op&, auto a, auto b, auto) noexcept {
    return truth(ge(a, b), unordered(a, b));
};
// A NaN in either operand gives NaN even when the other decides the result: and(0, NaN) is NaN,
// not 0.
constexpr auto conjunction = [](const Op&, auto a, auto b, auto) noexcept {
    return truth(both(positive(a), positive(b)), unordered(a, b));
};
constexpr auto disjunction = [](const Op&, auto a, auto b, auto) noexcept {
    return truth(either(positive(a), positive(b)), unordered(a, b));
};
constexpr auto exclusive = [](const Op&, auto a, auto b, auto) noexcept {
    return truth(differ(positive(a), positive(b)), unordered(a, b));
};
// Gives 1 for a <= 0, 0 for a > 0, and NaN for NaN.
constexpr auto negation_of_truth = [](const Op&, auto a, auto, auto) noexcept {
    return truth(le(a, zero_like(a)), is_nan(a));
};
constexpr auto hyperbolic_tangent = [](const Op&, auto a, auto, auto) noexcept { return tanh(a); };
constexpr auto square_root = [](const Op&, auto a, auto, auto) noexcept { return sqrt(a); };
constexpr auto arc_sine = [](const Op&, auto a, auto, auto) noexcept { return asin(a); };
constexpr auto arc_cosine = [](const Op&, auto a, auto, auto) noexcept { return acos(a); };
constexpr auto arc_tangent = [](const Op&, auto a, auto, auto) noexcept { return atan(a); };
constexpr auto arc_tangent2 = [](const Op&, auto a, auto b, auto) noexcept { return atan2(a, b); };
// 0 where a > 0, NaN elsewhere, including for a NaN a. Adding the result to a value therefore
// passes the value or poisons it.
constexpr auto requirement = [](const Op&, auto a, auto, auto) noexcept {
    return select(positive(a), zero_like(a), nan_like(a));
};
// 1 when b <= a <= c, else 0, and NaN when any of the three is NaN. For example, between(5, 1, 10)
// is 1 and between(0, 1, 10) is 0.
constexpr auto between = [](const Op&, auto a, auto b, auto c) noexcept {
    return truth(both(le(b, a), le(a, c)), either(unordered(a, b), is_nan(c)));
};
// Clamps a to [b, c]. For a = 15, b = 1, c = 10: lesser(10, 15) is 10 and greater_of(1, 10) is 10.
// When b > c the lower bound wins: a = 5, b = 10, c = 1 gives 10. The NaN test comes first because
// lesser and greater_of return their second operand on NaN.
constexpr auto constrain = [](const Op&, auto a, auto b, auto c) noexcept {
    return select(either(unordered(a, b), is_nan(c)), nan_like(a), greater_of(b, lesser(c, a)));
};
constexpr auto hyperbolic_sine = [](const Op&, auto a, auto, auto) noexcept { return sinh(a); };
constexpr auto hyperbolic_cosine = [](const Op&, auto a, auto, auto) noexcept { return cosh(a); };
constexpr auto area_sine = [](const Op&, auto a, auto, auto) noexcept { return asinh(a); };
constexpr auto area_cosine = [](const Op&, auto a, auto, auto) noexcept { return acosh(a); };
constexpr auto area_tangent = [](const Op&, auto a, auto, auto) noexcept { return atanh(a); };

// Rules of double precision only: the four-row path widens its lanes to double for them.
constexpr auto remainder = [](const Op&, double a, double b, double) noexcept { return std::fmod(a, b); };
// These rules take double parameters, so the four-row path reaches them through quad_widened,
// where every float widens to double exactly.
constexpr auto floor_of = [](const Op&, double a, double, double) noexcept { return std::floor(a); };
constexpr auto ceiling = [](const Op&, double a, double, double) noexcept { return std::ceil(a); };
constexpr auto error_function = [](const Op&, double a, double, double) noexcept { return special::erf(a); };
constexpr auto error_complement = [](const Op&, double a, double, double) noexcept { return special::erfc(a); };

// Rules whose four-row form has steps of its own.
constexpr auto minimum = [](const Op&, double a, double b, double) noexcept {
    // A NaN in either operand gives NaN; only then does lesser decide.
    return unordered(a, b) ? nan<double>() : lesser(a, b);
};
constexpr auto maximum = [](const Op&, double a, double b, double) noexcept {
    return unordered(a, b) ? nan<double>() : greater_of(a, b);
};
// Without the NaN test: minps and maxps give the second operand where either is NaN.
constexpr auto minimum_x4 = [](const Op&, Lanes_x4 a, Lanes_x4 b, Lanes_x4) noexcept { return lesser(a, b); };
// Without the NaN test the result depends on which side is NaN. maximum_x4(NaN, 3) is 3, but
// maximum_x4(3, NaN) is NaN. The table marks this form Single_form::no_nan_test.
constexpr auto maximum_x4 = [](const Op&, Lanes_x4 a, Lanes_x4 b, Lanes_x4) noexcept { return greater_of(a, b); };
// Gamma of a + 1, so 4 gives gamma(5) = 24.
constexpr auto factorial = [](const Op&, double a, double, double) noexcept { return special::tgamma(a + 1.0); };
// The argument plus one is rounded to single precision before gamma.
constexpr auto factorial_x4 = [](const Op&, Lanes_x4 a, Lanes_x4, Lanes_x4) noexcept {
    // The sum v + 1 is formed in double and then rounded to float. For v = 16777216 it becomes
    // 16777216 again, so the result is gamma(16777216), not gamma(16777217).
    return per_lane(a, [](float v) {
        const double y = static_cast<double>(static_cast<float>(static_cast<double>(v) + 1.0));
        return static_cast<float>(special::tgamma(y));
    });
};
// Half away from zero. The addition is rounded first: the largest double below 0.5 plus 0.5
// is exactly 1.
constexpr auto round_half_away = [](const Op&, double a, double, double) noexcept {
    // Returns a NaN at once and unchanged; the comparison below would send it down the ceil
    // branch.
    if (std::isnan(a)) return a;
    // 2.5 gives floor(3.0) = 3, and -2.5 gives ceil(-3.0) = -3.
    return a >= 0.0 ? std::floor(a + 0.5) : std::ceil(a - 0.5);
};
// The 0.5 is added in single precision: the largest float below 0.5 becomes exactly 1.
constexpr auto round_half_away_x4 = [](const Op&, Lanes_x4 a, Lanes_x4, Lanes_x4) noexcept {
    // No explicit NaN test is needed: v < 0 fails for NaN, and floor(NaN + 0.5) stays NaN.
    return per_lane(a, [](float v) {
        if (v < 0.0f) return static_cast<float>(std::ceil(static_cast<double>(v - 0.5f)));
        return static_cast<float>(std::floor(static_cast<double>(v + 0.5f)));
    });
};

// ---- the kernels of a rule on each path ----

template <const auto& rule>
double scalar_kernel(const Op& o, const double* a) noexcept {
    // Always reads a[0], a[1] and a[2], whatever the rule's arity, so a must point to three
    // readable values.
    return rule(o, a[0], a[1], a[2]);
}

template <const auto& rule>
__m128d pair_per_lane(const Op& o, const __m128d* a) noexcept {
    // Runs the double rule once on the lane 0 values and once on the lane 1 values, then
    // reassembles them with lanes_x2. Each lane therefore gets the scalar path's double result.
    return lanes_x2(rule(o, lane0(a[0]), lane0(a[1]), lane0(a[2])), rule(o, lane1(a[0]), lane1(a[1]), lane1(a[2])));
}

template <const auto& rule>
__m128d pair_packed(const Op& o, const __m128d* a) noexcept {
    // Runs the rule on whole registers, so every primitive the rule names needs an __m128d
    // overload. The packed() rows use it only for such rules.
    return rule(o, a[0], a[1], a[2]);
}

template <const auto& rule>
void quad_kernel(const Op& o, std::size_t n, const Lanes_x4* a0, const Lanes_x4* a1, const Lanes_x4* a2,
                 Lanes_x4* out) noexcept {
    // Element e of out comes only from element e of the inputs, read before the store, so out may
    // be one of the input arrays.
    for (std::size_t e = 0; e < n; ++e) out[e] = rule(o, a0[e], a1[e], a2[e]);
}

// Lane by lane in double precision, rounded to float once; the widened rules read two slots.
template <const auto& rule>
void quad_widened(const Op& o, std::size_t n, const Lanes_x4* a0, const Lanes_x4* a1, const Lanes_x4*,
                  Lanes_x4* out) noexcept {
    // Reads only a0 and a1 and passes 0.0 as the third operand. Each result is rounded from double
    // to float once.
    for (std::size_t e = 0; e < n; ++e)
        out[e] = per_lane(a0[e], a1[e], [&o](float x, float y) {
            return static_cast<float>(rule(o, static_cast<double>(x), static_cast<double>(y), 0.0));
        });
}

// The kernels of ops without a data-free rule fill every result, lane or element, with NaN.
double scalar_nan(const Op&, const double*) noexcept { return std::numeric_limits<double>::quiet_NaN(); }
__m128d pair_nan(const Op&, const __m128d*) noexcept { return nan_x2(); }
void quad_nan(const Op&, std::size_t n, const Lanes_x4*, const Lanes_x4*, const Lanes_x4*, Lanes_x4* out) noexcept {
    for (std::size_t e = 0; e < n; ++e) out[e] = nan_x4();
}

// ---- table rows ----

// A rule every path shares: the two-row path takes it lane by lane in double precision.
template <const auto& rule, Single_form single = Single_form::same_rule>
constexpr Kernel shared() {
    // The two-row form runs the double rule per lane, so it agrees with the scalar path bit for
    // bit. The four-row form runs the same generic rule on floats.
    return Kernel{&scalar_kernel<rule>, &pair_per_lane<rule>, &quad_kernel<rule>, Pair_form::per_lane, single};
}
// A rule the two-row path computes on both lanes at once.
template <const auto& rule, Single_form single = Single_form::same_rule>
constexpr Kernel packed() {
    // Pair_form::packed tells callers the two-row kernel works on the whole register.
    return Kernel{&scalar_kernel<rule>, &pair_packed<rule>, &quad_kernel<rule>, Pair_form::packed, single};
}
// A double rule that the four-row path computes on widened lanes.
template <const auto& rule>
constexpr Kernel widened() {
    // The four-row form is quad_widened, and Single_form::widened records that it computes in
    // double.
    return Kernel{&scalar_kernel<rule>, &pair_per_lane<rule>, &quad_widened<rule>, Pair_form::per_lane,
                  Single_form::widened};
}
// A double rule with a four-row rule of its own.
template <const auto& rule, const auto& rule_x4, Single_form single>
constexpr Kernel own_x4() {
    // The scalar and two-row kernels use the double rule; only the four-row kernel uses rule_x4.
    return Kernel{&scalar_kernel<rule>, &pair_per_lane<rule>, &quad_kernel<rule_x4>, Pair_form::per_lane, single};
}

// The row for ops that read a source, a window or statistics rather than only their operands: NaN
// on every path, with both forms marked none.
constexpr Kernel none{&scalar_nan, &pair_nan, &quad_nan, Pair_form::none, Single_form::none};

// Short names for the table rows below.
constexpr auto vector_function = Single_form::vector_function;
constexpr auto float_function = Single_form::float_function;

}  // namespace

// The NaN kernel under an external name, for callers outside this file.
const Kernel no_kernel = none;

// Indexed by op id: the position of a row is the id it serves, so inserting or dropping a row
// shifts every later op onto the wrong kernel.
const Kernel table[op::OP_COUNT] = {
    packed<constant>(),                                   // 0
    packed<integer_constant>(),                           // 1
    none,                                                 // 2 variable: reads its source
    packed<sum>(),                                        // 3
    packed<difference>(),                                 // 4
    packed<product>(),                                    // 5
    packed<quotient>(),                                   // 6
    shared<sine, vector_function>(),                      // 7
    shared<cosine, vector_function>(),                    // 8
    packed<negation, Single_form::kept_nan>(),            // 9
    own_x4<factorial, factorial_x4, Single_form::single_steps>(),  // 10
    shared<power, float_function>(),                      // 11
    shared<exponential, vector_function>(),               // 12
    shared<logarithm, vector_function>(),                 // 13
    shared<absolute>(),                                   // 14
    shared<choice>(),                                     // 15 if
    shared<equal>(),                                      // 16 equation_equal
    shared<zero>(),                                       // 17 .. 20 custom functions are 0
    shared<zero>(),
    shared<zero>(),
    shared<zero>(),
    none,                                                 // 21 f_
    none,                                                 // 22 D
    shared<logistic, vector_function>(),                  // 23
    shared<step>(),                                       // 24
    shared<sign>(),                                       // 25
    shared<gauss, vector_function>(),                     // 26
    own_x4<minimum, minimum_x4, Single_form::no_nan_test>(),  // 27
    own_x4<maximum, maximum_x4, Single_form::no_nan_test>(),  // 28
    widened<remainder>(),                                 // 29 mod
    widened<floor_of>(),                                  // 30
    widened<ceiling>(),                                   // 31
    own_x4<round_half_away, round_half_away_x4, Single_form::single_steps>(),  // 32
    shared<tangent, float_function>(),                    // 33
    shared<equal>(),                                      // 34
    shared<less>(),                                       // 35
    shared<less_or_equal>(),                              // 36
    shared<greater>(),                                    // 37
    shared<greater_or_equal>(),                           // 38
    shared<conjunction>(),                                // 39 and
    shared<disjunction>(),                                // 40 or
    shared<exclusive>(),                                  // 41 xor
    shared<negation_of_truth>(),                          // 42 not
    shared<hyperbolic_tangent, float_function>(),         // 43
    shared<square_root>(),                                // 44
    none, none, none, none,                               // 45 .. 48 delay and sma: windows
    shared<arc_sine, float_function>(),                   // 49
    shared<arc_cosine, float_function>(),                 // 50
    shared<arc_tangent, float_function>(),                // 51
    shared<arc_tangent2, float_function>(),               // 52
    shared<requirement>(),                                // 53 require
    shared<between>(),                                    // 54
    shared<constrain>(),                                  // 55
    none, none, none, none, none,                         // 56 .. 60 structure queries
    none, none, none, none, none, none,                   // 61 .. 66 statistics
    none, none, none,                                     // 67 N, 68 occurrences, 69 density
    widened<error_function>(),                            // 70
    widened<error_complement>(),                          // 71
    none, none, none, none, none, none,                   // 72 .. 77 wma, mma, smm: windows
    shared<hyperbolic_sine, float_function>(),            // 78
    shared<hyperbolic_cosine, float_function>(),          // 79
    shared<area_sine, float_function>(),                  // 80 asinh
    shared<area_cosine, float_function>(),                // 81 acosh
    shared<area_tangent, float_function>(),               // 82 atanh
};

}  // namespace kernels
}  // namespace math
