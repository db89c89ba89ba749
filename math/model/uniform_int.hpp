#pragma once
// A uniform integer from 0 to m over the rand48 generator, by the bucket rule: each draw takes
// one generator step, and draws whose bucket lies past m are thrown away and drawn again.

#include <cstdint>

#include "math/model/rand48.hpp"

namespace math {

// m == 0 makes no draw.
inline std::uint32_t uniform_int_to(Rand48& g, std::uint32_t m) noexcept {
    if (m == 0) return 0;
    const std::uint64_t bucket = (std::uint64_t{1} << 31) / (std::uint64_t{m} + 1);
    for (;;) {
        const std::uint64_t r = g.next() / bucket;
        if (r <= m) return static_cast<std::uint32_t>(r);
    }
}

}  // namespace math
