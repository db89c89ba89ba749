#pragma once
// The frame of every metric on whole data series: both sides of the target evaluated at every
// row after the history rows of every series, paired (k, k + 1) in double precision, with a
// last single row paired with itself at weight 0, handed to the metric in blocks of pairs in
// order. Working memory is bounded by a range of rows, whatever the series' lengths, and each
// thread keeps it from one scoring to the next.

#include <cstddef>

#include "math/metrics/metric_blocks.hpp"
#include "math/model/expression.hpp"
#include "search/thread_scratch.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

class Whole_series_frame {
public:
    // Rows evaluated at a time; even, so that every range starts a pair.
    static constexpr std::size_t range_rows = 4096;

    // Prepares both sides of the target for the whole-series evaluator.
    Whole_series_frame(const Solution& solution, const math::Data_set& data, const Settings& settings);
    ~Whole_series_frame();
    Whole_series_frame(const Whole_series_frame&) = delete;
    Whole_series_frame& operator=(const Whole_series_frame&) = delete;

    // False when the target calls an equation the solution or settings lack: nothing is
    // evaluated and the error is +inf.
    bool readable() const noexcept { return readable_; }
    // The next block of pairs; false after the last. Entering a series adds its scored rows to
    // the settings' evaluation counter. The block's arrays stay valid until the next call.
    bool next(math::Pair_block_x2& block);

private:
    struct Workspace;

    const Solution& solution_;
    const math::Data_set& data_;
    const Settings& settings_;
    math::Expression sides_[2];  // the target's sides with their equation calls written out
    Thread_scratch<Workspace, Whole_series_frame> work_;  // evaluators and rows, the thread's
    std::size_t history_ = 0;
    std::size_t series_ = 0;
    std::size_t offset_ = 0;  // rows of the current series done, after the history rows
    bool entered_ = false;
    bool readable_ = false;
};

}  // namespace evo
