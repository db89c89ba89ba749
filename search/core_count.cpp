/*
 * Resolves the core count. A nonzero override wins; otherwise the count comes from a replaceable
 * atomic function pointer and is sanitised.
 */
#include "search/core_count.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace evo {

std::int32_t cores_override = 0;

namespace {
int platform_processor_count() { return static_cast<int>(std::thread::hardware_concurrency()); }

std::atomic<Processor_count_source> count_source{&platform_processor_count};
}  // namespace

int processor_count() { return count_source.load()(); }

void set_processor_count_source(Processor_count_source source) noexcept {
    count_source.store(source ? source : &platform_processor_count);
}

int effective_core_count() {
    if (cores_override != 0) return cores_override;
    int n = processor_count();
    // A count of 0 (unknown) or above 300 becomes 4; a count of 64 is then clamped to 32.
    if (n <= 0 || n > 300) n = 4;
    return std::clamp(n, 1, 32);
}

}  // namespace evo
