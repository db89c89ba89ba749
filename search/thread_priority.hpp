#pragma once
// Search workers run at the lowest priority so that the network thread and the rest of the
// machine stay responsive. Each worker lowers its own thread only: an unprivileged thread could
// never raise its priority back, so no other thread's priority is ever changed here.

namespace evo {

// Whether worker threads lower their own priority; tests keep it unchanged so that their
// workers are not starved on a busy machine.
enum class Worker_priority { idle, unchanged };

// Chooses the policy for every worker that starts afterwards. Safe to call from any thread.
void set_worker_priority(Worker_priority policy) noexcept;
Worker_priority worker_priority() noexcept;

// Called by a worker thread on itself as it begins: under the idle policy its nice value
// becomes 19. A refusal by the system is ignored; the worker then runs at its inherited priority.
void lower_own_thread_priority() noexcept;

}  // namespace evo
