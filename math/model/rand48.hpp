#pragma once
// The rand48 generator of the whole search and its simple draws. Every draw takes
// exactly one generator step; the order and number of draws are part of the reproducibility.

#include <cmath>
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

    // A rate that draws are compared with, held as the states whose output lies below it.
    struct Chance {
        std::uint64_t states = 0;  // the output of a state s is below the rate exactly when s < states
    };
    // The chance of rate. The output scaled by 2^-31 and the rate scaled by 2^31 are both exact,
    // so "output below the rounded-up scaled rate" is exactly "uniform01() < rate", NaN included;
    // an output x is below a count T exactly when its state is below T * 2^17.
    static Chance chance(double rate) noexcept {
        const double t = rate * 2147483648.0;
        if (!(t > 0.0)) return Chance{0};
        if (!(t < 2147483648.0)) return Chance{std::uint64_t{1} << 48};
        return Chance{static_cast<std::uint64_t>(std::ceil(t)) << 17};
    }
    // One step; true exactly when uniform01() < rate would be, for the chance of rate. A draw
    // that is only compared with a rate needs no conversion to a real.
    bool passes(Chance c) noexcept {
        next();
        return state_ < c.states;
    }
    // Up to count steps, stopping after the first that passes; true when one did. Unrolled for
    // the short runs of the search, where a loop's own count would cost as much as a draw.
    bool any_passes(Chance c, int count) noexcept {
        if (count <= 0) return false;
        for (; count > 8; --count)
            if (passes(c)) return true;
        switch (count) {
        case 8: if (passes(c)) return true; [[fallthrough]];
        case 7: if (passes(c)) return true; [[fallthrough]];
        case 6: if (passes(c)) return true; [[fallthrough]];
        case 5: if (passes(c)) return true; [[fallthrough]];
        case 4: if (passes(c)) return true; [[fallthrough]];
        case 3: if (passes(c)) return true; [[fallthrough]];
        case 2: if (passes(c)) return true; [[fallthrough]];
        default: return passes(c);
        }
    }

    bool operator==(const Rand48& o) const noexcept { return state_ == o.state_; }

private:
    static constexpr std::uint64_t mask = (1ull << 48) - 1;
    std::uint64_t state_ = 0;
};

}  // namespace math
