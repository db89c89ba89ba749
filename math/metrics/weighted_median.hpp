#pragma once
// A running estimate of the weighted median that needs no memory beyond five markers: the
// weighted P-square quantile estimator of Boost.Accumulators at probability 0.5. Before five
// samples it gives 0.0 (fewer than three) or the third sample in arrival order.

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/weighted_p_square_quantile.hpp>

namespace math {

// Real is the type of the samples and weights, and so of the library's markers.
template <class Real>
class Weighted_median_of {
public:
    Weighted_median_of() : estimator_(boost::accumulators::quantile_probability = 0.5) {}
    // Takes the next sample with its weight; a zero weight still counts as a sample.
    void add(Real sample, Real weight) { estimator_(sample, boost::accumulators::weight = weight); }
    // The height of the middle marker.
    double value() const { return static_cast<double>(boost::accumulators::weighted_p_square_quantile(estimator_)); }

private:
    boost::accumulators::accumulator_set<Real, boost::accumulators::stats<boost::accumulators::tag::weighted_p_square_quantile>,
                                         Real>
        estimator_;
};

// The estimator of the whole-series path and of the derivative metric's residual.
using Weighted_median = Weighted_median_of<double>;
// The estimator of a predictor's single-precision rows.
using Weighted_median_x4 = Weighted_median_of<float>;

}  // namespace math
