/*
 * Reads the steady clock as whole microseconds since its epoch, the unit of the fitting deadline.
 */
#include "search/linear_fitting/fit_clock.hpp"

#include <chrono>

namespace evo {

std::int64_t fit_clock_now() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace evo
