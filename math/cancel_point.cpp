#include "math/cancel_point.hpp"

namespace kx {

namespace {
thread_local const std::atomic<bool>* current_flag = nullptr;
thread_local bool light_job = false;
}  // namespace

Light_work_scope::Light_work_scope(bool light) noexcept : previous_(light_job) { light_job = light; }

Light_work_scope::~Light_work_scope() { light_job = previous_; }

void heavy_work_ahead(std::uint64_t steps) {
    if (light_job && steps > light_work_steps) throw Work_too_heavy();
}

Cancel_scope::Cancel_scope(const std::atomic<bool>& flag) noexcept : previous_(current_flag) { current_flag = &flag; }

Cancel_scope::~Cancel_scope() { current_flag = previous_; }

bool cancel_requested() noexcept {
    const std::atomic<bool>* flag = current_flag;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace kx
