#include "search/scoring/row_subset_frame.hpp"

#include <algorithm>
#include <limits>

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

// Weight of row r of a series as this path reads it: NaN outside the series, 1 without a
// weight vector.
inline float row_weight(const math::Data_series& s, std::int64_t rows, std::int32_t r) noexcept {
    if (r < 0 || r >= rows) return std::numeric_limits<float>::quiet_NaN();
    if (s.weights.empty()) return 1.0f;
    const auto i = static_cast<std::size_t>(r);
    return i < s.weights.size() ? static_cast<float>(s.weights[i]) : std::numeric_limits<float>::quiet_NaN();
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
    work_->busy = true;
    work_->sides[0].compile(*sides.data_side, settings.context, solution);
    work_->sides[1].compile(*sides.model_side, settings.context, solution);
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
    for (std::size_t e = 0; e < n; ++e) {
        const Predictor_entry& entry = first[e];
        const math::Data_series& s = data_.series[static_cast<std::size_t>(entry.series)];
        const std::int64_t rows = s.row_count();
        // Lane j belongs to the row in slot 3 - j, as in the values.
        w.weights[e] = math::lanes_x4(row_weight(s, rows, entry.rows[3]), row_weight(s, rows, entry.rows[2]),
                                      row_weight(s, rows, entry.rows[1]), row_weight(s, rows, entry.rows[0]));
    }
    block.data_side = w.values[0].data();
    block.model_side = w.values[1].data();
    block.weights = w.weights.data();
    block.count = n;
    done_ += n;
    return true;
}

}  // namespace evo
