#pragma once
// A running estimate of the weighted median that needs no memory beyond five markers: the
// weighted P-square quantile estimator of Boost.Accumulators at probability 0.5. Before five
// samples it gives 0.0 (fewer than three) or the third sample in arrival order.

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/weighted_p_square_quantile.hpp>

namespace math {

class Weighted_median {
public:
    Weighted_median() : estimator_(boost::accumulators::quantile_probability = 0.5) {}
    // Takes the next sample with its weight; a zero weight still counts as a sample.
    void add(double sample, double weight) { estimator_(sample, boost::accumulators::weight = weight); }
    // The height of the middle marker.
    double value() const { return boost::accumulators::weighted_p_square_quantile(estimator_); }

private:
    boost::accumulators::accumulator_set<double, boost::accumulators::stats<boost::accumulators::tag::weighted_p_square_quantile>,
                                         double>
        estimator_;
};

}  // namespace math
