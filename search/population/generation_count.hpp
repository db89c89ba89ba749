#pragma once
// A population's generation counter: advanced by its island's worker thread alone and read by
// the thread that reports progress while the worker runs, yet copied like a plain number.

#include <atomic>
#include <cstdint>

namespace evo {

class Generation_count {
public:
    Generation_count(std::int64_t v = 0) noexcept : value_(v) {}
    Generation_count(const Generation_count& o) noexcept : value_(o.value()) {}
    Generation_count& operator=(const Generation_count& o) noexcept { return *this = o.value(); }
    Generation_count& operator=(std::int64_t v) noexcept {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }

    // One more generation. There is a single writer, so a load and a store suffice and no
    // locked instruction is paid per generation.
    Generation_count& operator++() noexcept {
        value_.store(value_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return *this;
    }
    // The count; readers only take a snapshot for a report, so no ordering is needed.
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
    operator std::int64_t() const noexcept { return value(); }

private:
    std::atomic<std::int64_t> value_;
};

}  // namespace evo
