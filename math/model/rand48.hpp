#pragma once
// The rand48 generator of the whole search and its simple draws. Every draw takes
// exactly one generator step; the order and number of draws are part of the reproducibility.

#include <cstdint>

namespace math {

class Rand48 {
public:
    Rand48() { seed(1); }
    explicit Rand48(std::uint32_t s) { seed(s); }

    // Seeds as the classic srand48: the high 32 bits take the seed, the low 16 bits 0x330E.
    void seed(std::uint32_t s) noexcept { state_ = (static_cast<std::uint64_t>(s) << 16) | 0x330Eu; }
    std::uint64_t state() const noexcept { return state_; }
    void set_state(std::uint64_t s) noexcept { state_ = s & mask; }

    // One step; the 31-bit output.
    std::uint32_t next() noexcept {
        state_ = (state_ * 0x5DEECE66Dull + 0xBull) & mask;
        return static_cast<std::uint32_t>(state_ >> 17);
    }
    // Uniform real in [0, 1): the output times 2^-31.
    double uniform01() noexcept { return next() * (1.0 / 2147483648.0); }
    // Uniform index below n (n >= 1): the output modulo n.
    std::uint32_t uniform_index(std::uint32_t n) noexcept { return next() % n; }
    // Uniform integer from 0 to 2^30 - 1: half the output.
    std::uint32_t uniform_int30() noexcept { return next() >> 1; }
    // A fair coin: the low bit of one output.
    bool coin() noexcept { return (next() & 1u) != 0; }

    bool operator==(const Rand48& o) const noexcept { return state_ == o.state_; }

private:
    static constexpr std::uint64_t mask = (1ull << 48) - 1;
    std::uint64_t state_ = 0;
};

}  // namespace math
