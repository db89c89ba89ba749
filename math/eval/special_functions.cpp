/*
 * Calls six Boost.Math special functions under one error policy, Quiet, which ignores every error
 * category and turns off promotion to a wider type. With errors ignored, Boost returns the value
 * its error handler yields instead of throwing: NaN for domain errors and poles, and an infinity
 * on overflow. The noexcept wrappers add nothing beyond that policy.
 */
#include "math/eval/special_functions.hpp"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/acosh.hpp>
#include <boost/math/special_functions/asinh.hpp>
#include <boost/math/special_functions/atanh.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace math {
namespace special {

namespace {
namespace bp = boost::math::policies;
// Computing in double (no promotion) keeps the pole and overflow thresholds those of double:
// atanh is infinite exactly above 1 - 2^-52.
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>,
                         bp::indeterminate_result_error<bp::ignore_error>,
                         bp::promote_float<false>, bp::promote_double<false>>;
}  // namespace

// Each call builds a fresh Quiet object; the policy has no state, and only its type selects the
// behaviour.
double tgamma(double x) noexcept { return boost::math::tgamma(x, Quiet()); }
double erf(double x) noexcept { return boost::math::erf(x, Quiet()); }
double erfc(double x) noexcept { return boost::math::erfc(x, Quiet()); }
double asinh(double x) noexcept { return boost::math::asinh(x, Quiet()); }
double acosh(double x) noexcept { return boost::math::acosh(x, Quiet()); }
double atanh(double x) noexcept { return boost::math::atanh(x, Quiet()); }

}  // namespace special
}  // namespace math
