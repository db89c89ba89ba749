#pragma once
// Joins search threads away from the thread that stopped them: each job runs on a detached thread
// of its own and is counted until it has finished, so that the process can wait for them at exit.

#include <chrono>
#include <functional>

namespace evo {

// Runs job on a new detached thread; job must hold (by shared ownership) everything it and the
// threads it joins touch. Should no thread be available, job runs here instead.
void run_joiner(std::function<void()> job);

// Waits until every job of run_joiner has finished, at most limit; true when none is left.
bool wait_for_joiners(std::chrono::milliseconds limit);

// Jobs of run_joiner not yet finished.
int pending_joiners();

// How long the process's exit waits for joiners still running, so that no search thread runs
// into the destruction of the process's static objects.
inline constexpr std::chrono::seconds joiner_exit_wait{10};

}  // namespace evo
