#pragma once
// A candidate model: one equation (register code with used flags) per modelled output. The
// evaluators read it as the source of equation calls; the search's behaviour on it lives in
// the search layer.

#include <vector>

#include "math/register_code.hpp"

namespace evo {

class Solution {
public:
    std::vector<Solution_equation> equations;

    int equation_count() const noexcept { return static_cast<int>(equations.size()); }
};

}  // namespace evo
