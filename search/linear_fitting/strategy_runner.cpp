/*
 * Keeps the installed runner in an atomic function pointer that starts as the worker's own
 * fit_models. set_strategy_runner exchanges it, and run_strategies calls whichever runner is
 * current.
 */
#include "search/linear_fitting/strategy_runner.hpp"

#include <atomic>

#include "search/linear_fitting/linear_fitting_population.hpp"

namespace evo {

namespace {
void own_strategies(Linear_fitting_population& worker) { worker.fit_models(); }

std::atomic<Strategy_runner> current{&own_strategies};
}  // namespace

Strategy_runner set_strategy_runner(Strategy_runner runner) noexcept {
    return current.exchange(runner ? runner : &own_strategies);
}

void run_strategies(Linear_fitting_population& worker) { current.load()(worker); }

}  // namespace evo
