#pragma once
// Bringing a register code to the fixed instruction count of a search's equations.

#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace evo {

// Compacts a code longer than n and pads one shorter than n with unused instructions drawn from
// g and context; true when it then has exactly n instructions.
inline bool bring_to_length(math::Bytecode& code, int n, math::Rand48& g, const math::Context& context) {
    if (code.size() > n) code.compact();
    if (code.size() < n) code.pad(n, g, context);
    return code.size() == n;
}

}  // namespace evo
