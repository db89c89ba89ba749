#include "search/thread_priority.hpp"

#include <atomic>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace evo {

namespace {
std::atomic<Worker_priority> policy{Worker_priority::idle};

// Lowest priority of the time-sharing scheduler.
constexpr int idle_nice = 19;
}  // namespace

void set_worker_priority(Worker_priority p) noexcept { policy.store(p, std::memory_order_relaxed); }

Worker_priority worker_priority() noexcept { return policy.load(std::memory_order_relaxed); }

void lower_own_thread_priority() noexcept {
    if (worker_priority() != Worker_priority::idle) return;
    // On Linux the nice value belongs to the thread whose id is given, not to the whole process.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, idle_nice);
}

}  // namespace evo
