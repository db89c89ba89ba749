#pragma once
// A metric kernel on either path is its accumulator run over the frame's blocks: these two
// templates are the whole of a kernel for every metric whose accumulator takes the blocks in
// order and gives its guarded result. A model whose evaluation is refused (a call expanded or
// printed beyond its size bound) is unusable and scores +inf; scoring throws nothing else but
// an allocation failure, and Work_abandoned when the stop request, looked at before each block,
// is set.

#include <limits>
#include <stdexcept>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"
#include "search/scoring/row_subset_frame.hpp"
#include "search/scoring/whole_series_frame.hpp"

namespace evo {

// Row-subset kernel: the entries index the series of data (the training data set).
// The accumulator is given when it needs more than the blocks (the data side, a scale).
template <class Accumulator>
double score_entries(const Solution& solution, const std::vector<Predictor_entry>& entries, const math::Data_set& data,
                     const Settings& settings, const Stop_request* stop, Accumulator accumulator = Accumulator()) {
    try {
        Row_subset_frame frame(solution, entries, data, settings);
        if (!frame.readable()) return std::numeric_limits<double>::infinity();
        math::Entry_block_x4 block;
        abandon_if_stopped(stop);
        while (frame.next(block)) {
            accumulator.add(block);
            abandon_if_stopped(stop);
        }
        return accumulator.result();
    } catch (const std::logic_error&) {
        return std::numeric_limits<double>::infinity();
    }
}

// Whole-series kernel: every row after the history rows of every series of data.
template <class Accumulator>
double score_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                    const Stop_request* stop, Accumulator accumulator = Accumulator()) {
    try {
        Whole_series_frame frame(solution, data, settings);
        if (!frame.readable()) return std::numeric_limits<double>::infinity();
        math::Pair_block_x2 block;
        abandon_if_stopped(stop);
        while (frame.next(block)) {
            accumulator.add(block);
            abandon_if_stopped(stop);
        }
        return accumulator.result();
    } catch (const std::logic_error&) {
        return std::numeric_limits<double>::infinity();
    }
}

}  // namespace evo
