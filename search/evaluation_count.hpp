#pragma once
// A 64-bit counter that many worker threads add to at once, yet copies like a plain number.

#include <atomic>
#include <cstdint>

namespace evo {

class Evaluation_count {
public:
    Evaluation_count(std::int64_t v = 0) noexcept : value_(v) {}
    Evaluation_count(const Evaluation_count& o) noexcept : value_(o.value()) {}
    Evaluation_count& operator=(const Evaluation_count& o) noexcept { return *this = o.value(); }
    Evaluation_count& operator=(std::int64_t v) noexcept {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }

    // The count only feeds progress reports, so no ordering with other memory is needed.
    Evaluation_count& operator+=(std::int64_t n) noexcept {
        value_.fetch_add(n, std::memory_order_relaxed);
        return *this;
    }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
    operator std::int64_t() const noexcept { return value(); }

private:
    std::atomic<std::int64_t> value_;
};

}  // namespace evo
