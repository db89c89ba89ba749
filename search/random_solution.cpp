// Random solutions: one random equation per equation of the settings, in index order.

#include <algorithm>
#include <utility>
#include <vector>

#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

void Solution::randomize(math::Rand48& g, const Settings& settings, const Stop_request* stop) {
    // Every equation is overwritten whole, so drawing into fresh equations gives the same result
    // as resizing in place, and a throwing draw leaves this solution as it was.
    equations = make_random_solution(g, settings, stop).equations;
}

Solution make_random_solution(math::Rand48& g, const Settings& settings, const Stop_request* stop) {
    Solution s;
    s.equations.resize(static_cast<std::size_t>(std::max(settings.context.equation_count, 0)));
    // A client may ask for many equations of many instructions each: the request is looked at
    // before each one.
    for (std::size_t i = 0; i < s.equations.size(); ++i) {
        abandon_if_stopped(stop);
        s.equations[i].randomize(static_cast<int>(i), g, settings);
    }
    return s;
}

}  // namespace evo
