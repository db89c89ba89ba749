/*
 * Uses one macro to define a row-subset kernel and a whole-series kernel for each of five
 * mean-style metrics. Every kernel only forwards to score_entries or score_series in
 * metric_frames.hpp, with the named accumulator type default-constructed. The generated names have
 * to match the declarations in mean_error_kernels.hpp.
 */
#include "search/scoring/mean_error_kernels.hpp"

#include "math/metrics/mean_errors.hpp"
#include "search/scoring/metric_frames.hpp"

namespace evo {

// name is pasted into metric_<name>_rows and metric_<name>_series; the first accumulator takes
// four-wide entry blocks, the second two-wide pair blocks.
#define KX_MEAN_ERROR_KERNELS(name, rows_accumulator, series_accumulator)                                         \
    double metric_##name##_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,            \
                                const math::Data_set& data, const Settings& settings, const Stop_request* stop) { \
        return score_entries<math::rows_accumulator>(solution, entries, data, settings, stop);                    \
    }                                                                                                             \
    double metric_##name##_series(const Solution& solution, const math::Data_set& data, const Settings& settings, \
                                  const Stop_request* stop) {                                                     \
        return score_series<math::series_accumulator>(solution, data, settings, stop);                            \
    }

// Five expansions give ten kernels; the macro is undefined right after them, so it stays local to
// this file.
KX_MEAN_ERROR_KERNELS(mean_absolute_error, Mean_absolute_error_x4, Mean_absolute_error_x2)
KX_MEAN_ERROR_KERNELS(mean_squared_error, Mean_squared_error_x4, Mean_squared_error_x2)
KX_MEAN_ERROR_KERNELS(maximum_error, Maximum_error_x4, Maximum_error_x2)
KX_MEAN_ERROR_KERNELS(log_squared_error, Log_squared_error_x4, Log_squared_error_x2)
KX_MEAN_ERROR_KERNELS(mean_signed_error, Mean_signed_error_x4, Mean_signed_error_x2)

#undef KX_MEAN_ERROR_KERNELS

}  // namespace evo
