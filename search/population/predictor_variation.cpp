// Drawing, varying and hill-climbing the rows of a fitness predictor. Every draw here is part
// of the search's reproducibility: the order and number of draws are fixed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "math/model/random_int_step.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/duplicate_rows.hpp"
#include "search/population/predictor_context.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Entries drawn or varied between two looks at the stop request: a few milliseconds at most.
constexpr std::size_t stop_check_entries = 4096;

// Up to this many entries the pairwise duplicate pass costs less than building its index.
constexpr std::size_t pairwise_duplicate_limit = 16;

// The training series an entry may name.
struct Training_rows {
    const math::Data_set& data;

    std::uint32_t series_count() const noexcept { return static_cast<std::uint32_t>(data.series.size()); }
    std::int32_t rows(std::int32_t series) const noexcept { return series_rows(data, series); }
};

Training_rows training_rows(const Predictor_context& context) { return Training_rows{context.settings->training_data}; }

// |row + step| mod R: a move past either end comes back from the start; row 0 when R is 0.
std::int32_t moved_row(std::int32_t row, int step, std::int32_t R) {
    if (R <= 0) return 0;
    return static_cast<std::int32_t>(std::llabs(static_cast<long long>(row) + step) % R);
}

// A new series and four rows of it, slots 3 to 0.
void draw_entry(Predictor_entry& e, math::Rand48& g, const Training_rows& training) {
    e.series = static_cast<std::int32_t>(g.uniform_index(training.series_count()));
    const std::int32_t R = training.rows(e.series);
    for (int slot = 3; slot >= 0; --slot) e.rows[static_cast<std::size_t>(slot)] = draw_row(g, R);
}

bool same_entry(const Predictor_entry& a, const Predictor_entry& b) noexcept {
    return a.series == b.series && a.rows == b.rows;
}

}  // namespace

void Predictor::randomize(math::Rand48& g, const Predictor_context& context) {
    const std::int32_t n = context.settings->predictor_samples / 4;
    if (n < 0) throw std::length_error("predictor size below zero");
    const Training_rows training = training_rows(context);
    // Sized and drawn a block of entries at a time, so that a stop need not wait until the memory
    // of the largest predictor is written.
    const auto count = static_cast<std::size_t>(n);
    entries.clear();
    entries.reserve(count);
    for (std::size_t k = 0; k < count; k += stop_check_entries) {
        abandon_if_stopped(context.stop);
        const std::size_t end = std::min(count, k + stop_check_entries);
        entries.resize(end);
        if (training.series_count() == 0) continue;
        for (std::size_t i = k; i < end; ++i) draw_entry(entries[i], g, training);
    }
    if (training.series_count() == 0) return;
    redraw_duplicate_rows(g, context);
}

bool Predictor::redraw_duplicate_rows(math::Rand48& g, const Predictor_context& context) {
    const math::Data_set& training = context.settings->training_data;
    if (entries.size() <= pairwise_duplicate_limit) return redraw_duplicate_rows_pairwise(entries, g, training);
    return redraw_duplicate_rows_indexed(entries, g, training, context.stop);
}

bool Predictor::mutate(double rate, math::Rand48& g, const Predictor_context& context) {
    const Training_rows training = training_rows(context);
    const std::uint32_t S = training.series_count();
    if (S == 0) return false;  // no row to move to
    bool changed = false;
    for (std::size_t first = 0; first < entries.size(); first += stop_check_entries) {
        abandon_if_stopped(context.stop);
        const std::size_t end = std::min(entries.size(), first + stop_check_entries);
        for (std::size_t k = first; k < end; ++k) {
            Predictor_entry& e = entries[k];
            const Predictor_entry before = e;
            if (S > 1 && g.uniform01() < rate * 0.25) draw_entry(e, g, training);
            const std::int32_t R = training.rows(e.series);
            for (int slot = 3; slot >= 0; --slot) {
                if (!(g.uniform01() < rate)) continue;
                std::int32_t& row = e.rows[static_cast<std::size_t>(slot)];
                if (g.coin()) row = draw_row(g, R);
                else row = moved_row(row, math::random_int_step(g, 0.0, 2.0, 0), R);
            }
            changed = changed || !same_entry(before, e);
        }
    }
    const bool redrawn = redraw_duplicate_rows(g, context);
    return changed || redrawn;
}

void Predictor::crossover(const Predictor& other, math::Rand48& g, const Predictor_context&) {
    const std::size_t n = entries.size();
    if (n < 2) return;  // no cut inside a single entry
    const std::size_t cut = 1 + g.uniform_index(static_cast<std::uint32_t>(n - 1));
    // The other parent gives the shorter side of the cut.
    const std::size_t first = cut < n / 2 ? 0 : cut;
    const std::size_t last = cut < n / 2 ? cut : n;
    for (std::size_t i = first; i < last && i < other.entries.size(); ++i) entries[i] = other.entries[i];
}

double Predictor::hill_climb_step(math::Rand48& g, const Predictor_context& context) {
    const double before = score_against_trainers(context);
    const Training_rows training = training_rows(context);
    if (entries.empty() || training.series_count() == 0) return before;
    Predictor_entry& e = entries[g.uniform_index(static_cast<std::uint32_t>(entries.size()))];
    const Predictor_entry saved = e;
    const int slot = 3 - static_cast<int>(g.next() % 4);
    // -2, -1, +1 or +2, each equally likely.
    int step = static_cast<int>(math::uniform_int_to(g, 3)) - 2;
    if (step >= 0) ++step;
    std::int32_t& row = e.rows[static_cast<std::size_t>(slot)];
    row = moved_row(row, step, training.rows(e.series));
    double after = before;
    try {
        after = score_against_trainers(context);
    } catch (...) {
        e = saved;  // a step abandoned here leaves the member as it was
        throw;
    }
    if (after < before) return after;
    e = saved;  // no strict improvement, or a NaN on either side
    return before;
}

}  // namespace evo
