#include "search/scoring/whole_series_frame.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/call_inlining_x2.hpp"
#include "math/eval/series_evaluator_x2.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/target_sides.hpp"
#include "search/settings.hpp"

namespace evo {

// The evaluators of both sides and the rows they fill: one per thread, reused from scoring to
// scoring, so that a search thread allocates them only while its expressions and ranges grow.
struct Whole_series_frame::Workspace {
    math::Series_evaluator_x2 evaluators[2];
    std::vector<double> values[2];
    std::vector<double> weights;
};

namespace {

std::size_t usable_rows(const math::Data_series& s, std::size_t history) noexcept {
    const auto rows = static_cast<std::size_t>(std::max(s.row_count(), 0));
    return rows > history ? rows - history : 0;
}

}  // namespace

Whole_series_frame::Whole_series_frame(const Solution& solution, const math::Data_set& data, const Settings& settings)
    : solution_(solution), data_(data), settings_(settings) {
    Target_sides sides;
    if (!readable_target_sides(settings, solution, sides)) return;
    readable_ = true;
    history_ = static_cast<std::size_t>(std::max(settings.context.history_rows, 0));
    std::size_t longest = 0;
    for (const math::Data_series& s : data.series) longest = std::max(longest, usable_rows(s, history_));
    if (longest == 0) return;
    sides_[0] = math::inline_calls_x2(*sides.data_side, solution, settings.context);
    sides_[1] = math::inline_calls_x2(*sides.model_side, solution, settings.context);
    Workspace& w = work_.get();
    w.evaluators[0].prepare(sides_[0]);
    w.evaluators[1].prepare(sides_[1]);
    // One spare row each for the repeated lane of a last single row. Every row handed on is
    // written first, so rows left from an earlier scoring are never read.
    const std::size_t room = std::min(longest, range_rows) + 1;
    for (std::vector<double>* rows : {&w.values[0], &w.values[1], &w.weights})
        if (rows->size() < room) rows->resize(room);
}

Whole_series_frame::~Whole_series_frame() = default;

bool Whole_series_frame::next(math::Pair_block_x2& block) {
    if (!readable_) return false;
    while (series_ < data_.series.size()) {
        const math::Data_series& s = data_.series[series_];
        const std::size_t usable = usable_rows(s, history_);
        if (!entered_) {
            settings_.evaluations += static_cast<std::int64_t>(usable);
            entered_ = true;
        }
        if (offset_ >= usable) {
            ++series_;
            offset_ = 0;
            entered_ = false;
            continue;
        }
        const std::size_t len = std::min(range_rows, usable - offset_);
        const int index = static_cast<int>(series_);
        Workspace& w = work_.get();
        for (int side = 0; side < 2; ++side)
            w.evaluators[side].evaluate_rows(w.values[side].data(), data_, index, settings_.context, solution_, offset_, len);
        std::vector<double>& weights = w.weights;

        const std::size_t first = history_ + offset_;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t r = first + i;
            weights[i] = s.weights.empty() ? 1.0 : r < s.weights.size() ? s.weights[r] : nan;
        }
        if (len % 2 != 0) {
            // The last row of the series alone: both lanes evaluate it, the second at weight 0.
            w.values[0][len] = w.values[0][len - 1];
            w.values[1][len] = w.values[1][len - 1];
            weights[len] = 0.0;
        }
        block.data_side = w.values[0].data();
        block.model_side = w.values[1].data();
        block.weights = weights.data();
        block.pairs = (len + 1) / 2;
        offset_ += len;
        return true;
    }
    return false;
}

}  // namespace evo
