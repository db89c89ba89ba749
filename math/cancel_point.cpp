#include "math/cancel_point.hpp"

namespace kx {

namespace {
thread_local const std::atomic<bool>* current_flag = nullptr;
thread_local bool light_job = false;
// The steps a light job has announced so far: work split into many small parts adds up.
thread_local std::uint64_t light_steps = 0;
}  // namespace

Light_work_scope::Light_work_scope(bool light) noexcept : previous_(light_job), previous_steps_(light_steps) {
    light_job = light;
    light_steps = 0;
}

Light_work_scope::~Light_work_scope() {
    light_job = previous_;
    light_steps = previous_steps_;
}

void heavy_work_ahead(std::uint64_t steps) {
    if (!light_job) return;
    // light_steps never passes the limit: the step that would is refused instead.
    if (steps > light_work_steps - light_steps) throw Work_too_heavy();
    light_steps += steps;
}

Cancel_scope::Cancel_scope(const std::atomic<bool>& flag) noexcept : previous_(current_flag) { current_flag = &flag; }

Cancel_scope::~Cancel_scope() { current_flag = previous_; }

bool cancel_requested() noexcept {
    const std::atomic<bool>* flag = current_flag;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace kx
