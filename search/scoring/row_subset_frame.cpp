#include "search/scoring/row_subset_frame.hpp"

#include <algorithm>
#include <limits>

#include <emmintrin.h>

#include "math/data/data_set.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/target_sides.hpp"
#include "search/settings.hpp"

namespace evo {

// Compiled sides and their values: one per thread, reused from scoring to scoring so that a
// search thread allocates only while its programs still grow.
struct Row_subset_frame::Workspace {
    math::Program_x4 sides[2];
    std::vector<math::Lanes_x4> values[2];
    std::vector<math::Lanes_x4> weights;
    bool busy = false;
};

namespace {

thread_local Row_subset_frame::Workspace thread_workspace;

// The weights of an entry's four rows in its lanes (lane j: slot 3 - j), single precision:
// NaN for a row outside the series, 1 without a weight vector.
inline math::Lanes_x4 entry_weights(const math::Data_series& s, const Predictor_entry& e) noexcept {
    const std::int64_t rows = s.row_count();
    const __m128i r = _mm_setr_epi32(e.rows[3], e.rows[2], e.rows[1], e.rows[0]);
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(r, _mm_set1_epi32(-1)),
                                         _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<std::int32_t>(rows)), r));
    const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
    if (s.weights.empty()) {
        const __m128 mask = _mm_castsi128_ps(inside);
        return _mm_or_ps(_mm_and_ps(mask, _mm_set1_ps(1.0f)), _mm_andnot_ps(mask, nan));
    }
    // A weight vector shorter than the series (refused at intake) weighs the rows past it NaN.
    const std::int64_t weighted = std::min<std::int64_t>(rows, static_cast<std::int64_t>(s.weights.size()));
    auto at = [&](std::int32_t row) {
        return (row >= 0 && row < weighted) ? static_cast<float>(s.weights[static_cast<std::size_t>(row)])
                                            : std::numeric_limits<float>::quiet_NaN();
    };
    return math::lanes_x4(at(e.rows[3]), at(e.rows[2]), at(e.rows[1]), at(e.rows[0]));
}

}  // namespace

Row_subset_frame::Row_subset_frame(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                   const math::Data_set& data, const Settings& settings)
    : entries_(entries), data_(data) {
    settings.evaluations += 4 * static_cast<std::int64_t>(entries.size());
    Target_sides sides;
    if (!readable_target_sides(settings, solution, sides)) return;
    const std::size_t series = data.series.size();
    for (const Predictor_entry& e : entries)
        if (e.series < 0 || static_cast<std::size_t>(e.series) >= series) return;
    readable_ = true;
    if (entries.empty()) return;
    if (thread_workspace.busy) {
        own_ = std::make_unique<Workspace>();
        work_ = own_.get();
    } else {
        work_ = &thread_workspace;
    }
    work_->sides[0].compile(*sides.data_side, settings.context, solution);
    work_->sides[1].compile(*sides.model_side, settings.context, solution);
    work_->busy = true;
}

Row_subset_frame::~Row_subset_frame() {
    if (work_) work_->busy = false;
}

bool Row_subset_frame::next(math::Entry_block_x4& block) {
    if (!readable_ || done_ >= entries_.size()) return false;
    const std::size_t n = std::min(block_entries, entries_.size() - done_);
    const Predictor_entry* first = entries_.data() + done_;
    Workspace& w = *work_;
    if (w.weights.size() < n) {
        w.weights.resize(n);
        w.values[0].resize(n);
        w.values[1].resize(n);
    }
    w.sides[0].run(data_, first, n, w.values[0].data());
    w.sides[1].run(data_, first, n, w.values[1].data());
    for (std::size_t e = 0; e < n; ++e)
        w.weights[e] = entry_weights(data_.series[static_cast<std::size_t>(first[e].series)], first[e]);
    block.data_side = w.values[0].data();
    block.model_side = w.values[1].data();
    block.weights = w.weights.data();
    block.count = n;
    done_ += n;
    return true;
}

}  // namespace evo
