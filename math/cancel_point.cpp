#include "math/cancel_point.hpp"

namespace kx {

namespace {
thread_local const std::atomic<bool>* current_flag = nullptr;
}  // namespace

Cancel_scope::Cancel_scope(const std::atomic<bool>& flag) noexcept : previous_(current_flag) { current_flag = &flag; }

Cancel_scope::~Cancel_scope() { current_flag = previous_; }

bool cancel_requested() noexcept {
    const std::atomic<bool>* flag = current_flag;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace kx
