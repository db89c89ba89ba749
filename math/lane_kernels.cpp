/*
 * Maps operator ids to scalar kernels that each compute one lane of an operator from up to three
 * argument values. Every kernel has the same three-argument signature and ignores the arguments it
 * does not use, so a single constexpr table indexed by id can hold them all. lane_kernel checks
 * the id with op::is_valid and returns the table entry, which is nullptr for any id that is never
 * assigned. Boost special functions run under a policy that turns errors into NaN or infinities
 * instead of exceptions. Comparisons and logic return NaN when any argument is NaN, rather than a
 * truth value.
 */
#include "math/lane_kernels.hpp"

#include <boost/math/special_functions/asinh.hpp>
#include <boost/math/special_functions/acosh.hpp>
#include <boost/math/special_functions/atanh.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <limits>

#include "math/operators.hpp"

namespace math {

namespace {

namespace bp = boost::math::policies;
// Domain errors and poles give NaN, overflow gives an infinity; nothing throws or sets errno.
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>,
                         bp::indeterminate_result_error<bp::ignore_error>>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Self-inequality holds only for NaN.
inline bool isnan(double x) noexcept { return x != x; }
// Logical results are 1.0 for true and 0.0 for false.
inline double truth(bool b) noexcept { return b ? 1.0 : 0.0; }

// Every kernel casts all three arguments to void so that one signature fits Lane_fn whatever the
// operator's arity, without unused-parameter warnings.
#define KX_LANE(name, expr) \
    double name(double a0, double a1, double a2) noexcept { (void)a0; (void)a1; (void)a2; return expr; }

// Factorial is tgamma(a0 + 1), so non-integers have values too; for example, 2.5 gives about 3.32.
// IF picks a1 only when a0 > 0, so a NaN condition picks a2. ABS returns a NaN unchanged. ROUND
// rounds halves away from zero, so -2.5 gives -3. REQUIRE gives 0 when a0 > 0 and NaN otherwise.
// BETWEEN tests a1 <= a0 <= a2 with both ends included.
KX_LANE(k_add, a0 + a1)
KX_LANE(k_subtract, a0 - a1)
KX_LANE(k_multiply, a0 * a1)
KX_LANE(k_divide, a0 / a1)
KX_LANE(k_sin, std::sin(a0))
KX_LANE(k_cos, std::cos(a0))
KX_LANE(k_negate, -a0)
KX_LANE(k_factorial, boost::math::tgamma(a0 + 1.0, Quiet()))
KX_LANE(k_pow, std::pow(a0, a1))
KX_LANE(k_exp, std::exp(a0))
KX_LANE(k_log, std::log(a0))
KX_LANE(k_abs, isnan(a0) ? a0 : std::fabs(a0))
KX_LANE(k_if, a0 > 0 ? a1 : a2)
KX_LANE(k_equal, (isnan(a0) || isnan(a1)) ? nan : truth(a0 == a1))
KX_LANE(k_zero, 0.0)
KX_LANE(k_logistic, 1.0 / (std::exp(-a0) + 1.0))
KX_LANE(k_step, isnan(a0) ? nan : truth(a0 > 0))
KX_LANE(k_sgn, isnan(a0) ? nan : (a0 == 0 ? 0.0 : (a0 < 0 ? -1.0 : 1.0)))
KX_LANE(k_gauss, std::exp(-(a0 * a0)))
KX_LANE(k_min, (isnan(a0) || isnan(a1)) ? nan : (a0 < a1 ? a0 : a1))
KX_LANE(k_max, (isnan(a0) || isnan(a1)) ? nan : (a0 > a1 ? a0 : a1))
KX_LANE(k_mod, std::fmod(a0, a1))
KX_LANE(k_floor, std::floor(a0))
KX_LANE(k_ceil, std::ceil(a0))
KX_LANE(k_round, a0 >= 0 ? std::floor(a0 + 0.5) : std::ceil(a0 - 0.5))
KX_LANE(k_tan, std::tan(a0))
KX_LANE(k_less, (isnan(a0) || isnan(a1)) ? nan : truth(a0 < a1))
KX_LANE(k_less_or_equal, (isnan(a0) || isnan(a1)) ? nan : truth(a0 <= a1))
KX_LANE(k_greater, (isnan(a0) || isnan(a1)) ? nan : truth(a0 > a1))
KX_LANE(k_greater_or_equal, (isnan(a0) || isnan(a1)) ? nan : truth(a0 >= a1))
KX_LANE(k_and, (isnan(a0) || isnan(a1)) ? nan : truth(a0 > 0 && a1 > 0))
KX_LANE(k_or, (isnan(a0) || isnan(a1)) ? nan : truth(a0 > 0 || a1 > 0))
KX_LANE(k_xor, (isnan(a0) || isnan(a1)) ? nan : truth((a0 > 0) != (a1 > 0)))
KX_LANE(k_not, isnan(a0) ? nan : truth(a0 <= 0))
KX_LANE(k_tanh, std::tanh(a0))
KX_LANE(k_sqrt, std::sqrt(a0))
KX_LANE(k_asin, std::asin(a0))
KX_LANE(k_acos, std::acos(a0))
KX_LANE(k_atan, std::atan(a0))
KX_LANE(k_atan2, std::atan2(a0, a1))
KX_LANE(k_require, isnan(a0) ? nan : (a0 > 0 ? 0.0 : nan))
KX_LANE(k_between, (isnan(a0) || isnan(a1) || isnan(a2)) ? nan : truth(a1 <= a0 && a0 <= a2))
KX_LANE(k_erf, boost::math::erf(a0, Quiet()))
KX_LANE(k_erfc, boost::math::erfc(a0, Quiet()))
KX_LANE(k_sinh, std::sinh(a0))
KX_LANE(k_cosh, std::cosh(a0))
KX_LANE(k_asinh, boost::math::asinh(a0, Quiet()))
KX_LANE(k_acosh, boost::math::acosh(a0, Quiet()))
KX_LANE(k_atanh, boost::math::atanh(a0, Quiet()))

#undef KX_LANE

double k_constrain(double a0, double a1, double a2) noexcept {
    // Takes min(a0, a2) and then the max of that with a1. When a1 > a2, a1 wins: for a0 = 5, a1 =
    // 3 and a2 = 1, upper is 1 and the result is 3.
    if (isnan(a0) || isnan(a1) || isnan(a2)) return nan;
    const double upper = a2 < a0 ? a2 : a0;
    return a1 > upper ? a1 : upper;
}

struct Kernel_table {
    // Any id not assigned below stays nullptr, and lane_kernel hands that nullptr back.
    Lane_fn fn[op::OP_COUNT] = {};
    constexpr Kernel_table() {
        using namespace op;
        fn[ADD] = k_add; fn[SUBTRACT] = k_subtract; fn[MULTIPLY] = k_multiply; fn[DIVIDE] = k_divide;
        fn[SIN] = k_sin; fn[COS] = k_cos; fn[NEGATE] = k_negate; fn[FACTORIAL] = k_factorial;
        fn[POW] = k_pow; fn[EXP] = k_exp; fn[LOG] = k_log; fn[ABS] = k_abs; fn[IF] = k_if;
        // Both equality ids share one kernel, and the four custom ids always give 0.
        fn[EQUATION_EQUAL] = k_equal; fn[EQUAL] = k_equal;
        fn[CUSTOM0] = k_zero; fn[CUSTOM1] = k_zero; fn[CUSTOM2] = k_zero; fn[CUSTOM3] = k_zero;
        fn[LOGISTIC] = k_logistic; fn[STEP] = k_step; fn[SGN] = k_sgn; fn[GAUSS] = k_gauss;
        fn[MIN] = k_min; fn[MAX] = k_max; fn[MOD] = k_mod; fn[FLOOR] = k_floor; fn[CEIL] = k_ceil;
        fn[ROUND] = k_round; fn[TAN] = k_tan; fn[LESS] = k_less; fn[LESS_OR_EQUAL] = k_less_or_equal;
        fn[GREATER] = k_greater; fn[GREATER_OR_EQUAL] = k_greater_or_equal; fn[AND] = k_and;
        fn[OR] = k_or; fn[XOR] = k_xor; fn[NOT] = k_not; fn[TANH] = k_tanh; fn[SQRT] = k_sqrt;
        fn[ASIN] = k_asin; fn[ACOS] = k_acos; fn[ATAN] = k_atan; fn[ATAN2] = k_atan2;
        fn[REQUIRE] = k_require; fn[BETWEEN] = k_between; fn[CONSTRAIN] = k_constrain;
        fn[ERF] = k_erf; fn[ERFC] = k_erfc; fn[SINH] = k_sinh; fn[COSH] = k_cosh;
        fn[ASINH] = k_asinh; fn[ACOSH] = k_acosh; fn[ATANH] = k_atanh;
    }
};

// Constant-initialised, so the table is complete before any code runs and needs no start-up step.
constexpr Kernel_table kernels;

}  // namespace

// Ids that fail op::is_valid return nullptr without indexing the table.
Lane_fn lane_kernel(int id) noexcept { return op::is_valid(id) ? kernels.fn[id] : nullptr; }

}  // namespace math
