#pragma once
// A candidate model: one equation (register code with used flags) per modelled output. The
// evaluators read it as the source of equation calls; the search's behaviour on it lives in
// the search layer.

#include <string>
#include <vector>

#include "math/model/register_code.hpp"

namespace evo {

class Settings;

class Solution {
public:
    std::vector<Solution_equation> equations;

    int equation_count() const noexcept { return static_cast<int>(equations.size()); }

    // Text form (defined in search/): "f = ..." for one equation, "f0 = ..., f1 = ..." for
    // more. Throws std::invalid_argument when the settings do not hold one equation context per
    // equation.
    std::string to_text(const Settings& settings) const;
    // Builds one equation per settings equation from a text such as "f0 = x + 1, f1 = y"; false
    // when some equation has no usable text.
    bool parse_text(const std::string& text, const Settings& settings);
    // Builds equation i from terms[i]; false when a text does not parse, is not pointwise or does
    // not fit solution_ops instructions.
    bool from_terms(const std::vector<std::string>& terms, const Settings& settings);
};

}  // namespace evo
