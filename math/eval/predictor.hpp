#pragma once
// A fitness predictor: the few rows of the training data on which candidates are scored
// cheaply. The four-row evaluators read its entries; the search layer evolves it.

#include <array>
#include <cstdint>
#include <vector>

namespace evo {

// One entry: a series of the training data set and four rows of it, scored together.
struct Predictor_entry {
    std::int32_t series = 0;
    std::array<std::int32_t, 4> rows{{0, 0, 0, 0}};  // stored order r0, r1, r2, r3
};

static_assert(sizeof(Predictor_entry) == 20, "an entry is five packed 32-bit integers");

class Predictor {
public:
    std::vector<Predictor_entry> entries;

    std::size_t size() const noexcept { return entries.size(); }
    bool empty() const noexcept { return entries.empty(); }

    // ---- search operations ----
};

}  // namespace evo
