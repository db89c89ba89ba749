#pragma once
// The pass that redraws rows repeated between the entries of a fitness predictor: the form the
// predictor's operations run, which visits only the pairs of entries that share a row, and the
// literal pairwise form it reproduces draw for draw.

#include <cstdint>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "math/model/uniform_int.hpp"

namespace evo {

// Rows an entry of a series may name: the length of the series' first column; 0 for a series
// without columns or one the data lack.
inline std::int32_t series_rows(const math::Data_set& training, std::int32_t series) noexcept {
    if (series < 0 || static_cast<std::size_t>(series) >= training.series.size()) return 0;
    const math::Data_series& s = training.series[static_cast<std::size_t>(series)];
    return s.column_count() > 0 ? s.row_count() : 0;
}

// A uniform row of a series of R rows; row 0, without a draw, when the series has none.
inline std::int32_t draw_row(math::Rand48& g, std::int32_t R) {
    return R > 0 ? static_cast<std::int32_t>(math::uniform_int_to(g, static_cast<std::uint32_t>(R - 1))) : 0;
}

// For every pair of entries i < j of one series that has more rows than four per entry, i
// ascending and for each i then j ascending: each row of i, slots 3 to 0, against each row of j,
// slots 3 to 0; a row of j equal to the row of i is redrawn with draw_row, and later comparisons
// see the new row. Rows repeated inside one entry are left. True when a row was redrawn.
// Quadratic in the entries: the reference for the indexed form, and the cheaper one for a few.
bool redraw_duplicate_rows_pairwise(std::vector<Predictor_entry>& entries, math::Rand48& g,
                                    const math::Data_set& training);

// The same pass with the same draws in the same order and the same entries after it, in time
// near-linear in the entries: an index from (series, row) to the entries that hold it finds the
// partners of each entry. Throws Work_abandoned when stop is seen, with the rows partly redrawn.
bool redraw_duplicate_rows_indexed(std::vector<Predictor_entry>& entries, math::Rand48& g,
                                   const math::Data_set& training, const Stop_request* stop = nullptr);

}  // namespace evo
