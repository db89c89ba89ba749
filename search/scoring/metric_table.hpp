#pragma once
// The metric ids and their kernels, one row per id, and the rule by which an island picks the
// metric it scores with.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

// Row-subset kernel: scores the solution on entries that index the series of data. A kernel looks
// at the stop request, when given, between blocks of rows and throws Work_abandoned once it is set.
using Rows_kernel = double (*)(const Solution&, const std::vector<Predictor_entry>&, const math::Data_set&,
                               const Settings&, const Stop_request*);
// Whole-series kernel: scores the solution on every row after the history rows of data; the stop
// request as for the row-subset kernel.
using Series_kernel = double (*)(const Solution&, const math::Data_set&, const Settings&, const Stop_request*);

struct Metric_kernels {
    Rows_kernel rows = nullptr;      // on a predictor's rows of the training data
    Series_kernel series = nullptr;  // on whole series
};

// Ids 0 to metric_count - 1 are metrics.
constexpr int metric_count = 16;

// The kernels of a metric id; both null for an id outside the table.
Metric_kernels metric_kernels(int id) noexcept;

// The metric an island scores with: the configured one, except that islands whose index
// leaves remainder 1 when divided by 4 (taken with the sign of the index, so negative indices
// never do) use metric 0 unless the configured one is 10 to 13.
int scoring_metric(int configured, int island_index) noexcept;

// The error of metric id on the row-subset path: NaN for an id outside the table.
double rows_error(int id, const Solution& solution, const std::vector<Predictor_entry>& entries,
                  const math::Data_set& data, const Settings& settings, const Stop_request* stop = nullptr);
// The error of metric id on the whole-series path: NaN for an id outside the table.
double series_error(int id, const Solution& solution, const math::Data_set& data, const Settings& settings,
                    const Stop_request* stop = nullptr);

}  // namespace evo
