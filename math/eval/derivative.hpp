#pragma once
// Node builders of the derivative rules.

#include "math/model/expression.hpp"

namespace math {

// A sine node (every other field of its operator 0) with the given only child.
Expression sin(Expression argument);
// A cosine node with the given only child.
Expression cos(Expression argument);

}  // namespace math
