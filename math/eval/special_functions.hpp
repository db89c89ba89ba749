#pragma once
// Special functions for evaluation: domain errors and poles give NaN, overflow gives an
// infinity, and nothing throws or touches errno.

namespace math {
namespace special {

double tgamma(double x) noexcept;
double erf(double x) noexcept;
double erfc(double x) noexcept;
double asinh(double x) noexcept;
double acosh(double x) noexcept;
double atanh(double x) noexcept;

}  // namespace special
}  // namespace math
