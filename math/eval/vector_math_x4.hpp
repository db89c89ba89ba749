#pragma once
// Single-precision exponential and natural logarithm on four lanes at once, with the IEEE
// special values of the standard functions and an error of a few units in the last place.

#include "math/eval/lanes_x4.hpp"

namespace math {
namespace x4 {

// e^x per lane: +inf above the float range, 0 below it (subnormal results on the way), NaN
// for NaN.
Lanes_x4 exp(Lanes_x4 x) noexcept;
// ln x per lane: -inf at either zero, NaN below 0 and for NaN, +inf at +inf; subnormal
// arguments are taken exactly.
Lanes_x4 log(Lanes_x4 x) noexcept;

// sin x and cos x per lane; arguments beyond 64 in magnitude, infinities and NaN take the
// standard single-precision functions lane by lane.
Lanes_x4 sin(Lanes_x4 x) noexcept;
Lanes_x4 cos(Lanes_x4 x) noexcept;

}  // namespace x4
}  // namespace math
