#pragma once
// Reseeding a generator from the clock, for generators that are not derived from another. The
// seed comes from a replaceable source so that tests can make such generators reproducible.

#include <cstdint>

#include "math/model/rand48.hpp"

namespace math {

// Gives the 32-bit seed for generator g.
using Clock_seed_source = std::uint32_t (*)(const Rand48& g);

// The UTC time of day in whole milliseconds XOR the low 32 bits of g's address, so that two
// generators seeded in the same millisecond still differ.
std::uint32_t system_clock_seed(const Rand48& g) noexcept;

// Installs the source that seed_from_clock uses (null restores system_clock_seed); returns the
// previous one. Safe to call while other threads seed.
Clock_seed_source set_clock_seed_source(Clock_seed_source source) noexcept;

// Discards g's state and seeds it with the source's seed: state = (seed << 16) | 0x330E.
void seed_from_clock(Rand48& g) noexcept;

}  // namespace math
