#pragma once
// The count scheme's dominance sums on wider vector sets, chosen at run time by selection; each
// works the members it can take in whole blocks and says how many it did.

#include <cstddef>

namespace evo {
namespace dominance_count {

// The count values of the first members, four per instruction (AVX2), from scores and age ranks
// in score order, exactly as selection's baseline sums them; returns how many members it did
// (a multiple of four), the rest are left to the caller.
std::size_t count_values_avx2(const double* score, const double* rank, std::size_t finite, double* value) noexcept;

}  // namespace dominance_count
}  // namespace evo
