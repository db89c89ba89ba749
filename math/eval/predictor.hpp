#pragma once
// A fitness predictor: the few rows of the training data on which candidates are scored
// cheaply. The four-row evaluators read its entries; the search layer evolves it.

#include <array>
#include <cstdint>
#include <vector>

namespace math {
class Rand48;
}

namespace evo {

struct Predictor_context;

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

    // ---- search operations (defined in search/; draws come from g in a fixed order) ----

    // Sizes the predictor to predictor_samples / 4 entries and draws each one's series and rows;
    // all fields 0 when the training data has no series. Throws std::length_error when
    // predictor_samples is negative.
    void randomize(math::Rand48& g, const Predictor_context& context);
    // Redraws rows that repeat between two entries of one series, where that series has more
    // than four rows per entry; true when any row was redrawn.
    bool redraw_duplicate_rows(math::Rand48& g, const Predictor_context& context);
    // Replaces entries and moves or redraws rows, each with its chance at rate; true when
    // anything changed. Draws nothing when the training data has no series.
    bool mutate(double rate, math::Rand48& g, const Predictor_context& context);
    // Copies the shorter side of a random cut from other; draws nothing with fewer than two
    // entries. Entries other lacks stay as they are.
    void crossover(const Predictor& other, math::Rand48& g, const Predictor_context& context);
    // Moves one row by -2, -1, +1 or +2 and keeps the move only when the score strictly
    // improves; returns the score after the step. Without entries or series it draws nothing
    // and returns the unchanged score.
    double hill_climb_step(math::Rand48& g, const Predictor_context& context);
    // How faithfully the trainers' errors on this predictor's rows reproduce the order and size
    // of their stored scores; lower is better, +inf with fewer than two trainers.
    double score_against_trainers(const Predictor_context& context) const;
};

}  // namespace evo
