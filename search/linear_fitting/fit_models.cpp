// The order in which the linear-fitting worker's strategies run.

#include "search/linear_fitting/linear_fitting_population.hpp"

namespace evo {

// No strategy exists yet: a run ends once its design and right-hand side are ready.
void Linear_fitting_population::fit_models() {}

}  // namespace evo
