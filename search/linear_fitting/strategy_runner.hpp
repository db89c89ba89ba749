#pragma once
// The step of a linear-fitting run that fits models once the rows are ready. It is replaceable
// so that tests can stand in strategies of known length or failure; a search always runs the
// worker's own strategies.

namespace evo {

class Linear_fitting_population;

// Runs the strategies on a worker whose design and rhs are ready.
using Strategy_runner = void (*)(Linear_fitting_population& worker);

// Installs the runner of every later run (null restores the worker's own strategies) and
// returns the previous one. Safe to call while workers run.
Strategy_runner set_strategy_runner(Strategy_runner runner) noexcept;

// Runs the installed runner on the worker.
void run_strategies(Linear_fitting_population& worker);

}  // namespace evo
