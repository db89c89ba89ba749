// Aggregate nodes on the scalar path: the statistics of an argument over all rows, memoised in
// the value caches under the argument's key, occurrences of a value and the nearest-neighbour
// density at a row.

#include <cmath>
#include <limits>

#include "math/eval/aggregate_statistics.hpp"
#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/solution.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/value_cache.hpp"

namespace math {

namespace {

// Every aggregate key prints constants with 15 significant digits.
const char* const key_format = "%.15g";

// Rows of an aggregate as the row evaluator of the given source sees them.
struct Row_values {
    // References to the caller's objects; a Row_values must not outlive the call that built it.
    const Expression& e;
    const Data_set& data;
    const Context& context;
    const evo::Solution* source;
    int delay;

    // Each call builds a new frame for the given series and row with the stored context, source
    // and delay, then evaluates e there.
    double operator()(int series, int row) const {
        return row_value(e, row_frame(data, series, row, context, source, delay));
    }
};

}  // namespace

double Expression::evaluate_aggregate(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                      const Context& context, const evo::Solution* source, int delay) const {
    return aggregate_value(*this, Row_frame{data, series, row, ref, context, source, delay});
}

std::string Expression::aggregate_key(const Data_set& data, const Context& context, const evo::Solution* source,
                                      int delay) const {
    std::string key;
    // The key opens with the printed text, printed through the source when there is one; %.15g
    // makes constants that agree to 15 significant digits print alike.
    if (source != nullptr)
        print_with_solution(key, *source, context, key_format, false);
    else
        print(key, context, key_format, false);
    // The tail goes after the whole text, so the text length it records covers exactly this text.
    append_aggregate_key_tail(key, delay, data, context, *this);
    return key;
}

double Expression::aggregate(Statistic statistic, const Value_cache_set& caches, const Data_set& data,
                             const Context& context, const evo::Solution* source, int delay) const {
    // These two need a value or a row; aggregate_occurrences and density_value compute them.
    if (statistic == Statistic::occurrences || statistic == Statistic::density)
        return std::numeric_limits<double>::quiet_NaN();
    // Without sound keys the key stays empty and memoised only computes.
    const bool cached = data_keys_are_sound(data);
    const std::string key = cached ? aggregate_key(data, context, source, delay) : std::string();
    // The cache is picked by statistic, so the key need not name it.
    return memoised(caches[statistic], key, cached, [&] {
        // The standard deviation's mean comes from the mean cache of the row evaluator's own
        // unit, whichever set asked for the deviation.
        const double mean =
            statistic == Statistic::std ? aggregate_mean(data, context, source, delay) : 0.0;
        // The mean is looked up inside the compute step, where memoised holds no lock, so its own
        // cache lookup can take a lock.
        return compute_statistic(statistic, data, context, Row_values{*this, data, context, source, delay}, mean);
    });
}

double Expression::aggregate_mean(const Data_set& data, const Context& context, const evo::Solution* source,
                                  int delay) const {
    // The wrappers choose the cache set of source; the statistic picks the cache within it.
    return aggregate(Statistic::mean, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_std(const Data_set& data, const Context& context, const evo::Solution* source,
                                 int delay) const {
    return aggregate(Statistic::std, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_median(const Data_set& data, const Context& context, const evo::Solution* source,
                                    int delay) const {
    return aggregate(Statistic::median, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_iqr(const Data_set& data, const Context& context, const evo::Solution* source,
                                 int delay) const {
    return aggregate(Statistic::iqr, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_iqm(const Data_set& data, const Context& context, const evo::Solution* source,
                                 int delay) const {
    return aggregate(Statistic::iqm, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_sum(const Data_set& data, const Context& context, const evo::Solution* source,
                                 int delay) const {
    return aggregate(Statistic::sum, cache_set_of(source), data, context, source, delay);
}

double Expression::aggregate_occurrences(const double& value, const Data_set& data, const Context& context,
                                         const evo::Solution* source, int delay) const {
    const bool cached = data_keys_are_sound(data);
    std::string key;
    if (cached) {
        // The value's eight bytes lead the key, so counts for different values are stored apart;
        // -0.0 and +0.0 get separate entries although they count the same rows.
        append_double(key, value);
        key += aggregate_key(data, context, source, delay);
    }
    return memoised(cache_set_of(source).occurrences, key, cached, [&] {
        return count_occurrences(value, data, context, Row_values{*this, data, context, source, delay});
    });
}

double density_value(const Expression& node, const Row_frame& f) {
    const Data_set& data = f.data;
    if (node.children.empty()) {
        // Without arguments the density is taken over every data column; with no column there
        // is nothing to measure, which is the value of no rows.
        const int w = data.column_count();
        // No columns give +infinity, the same as a density over no rows.
        if (w <= 0) return std::numeric_limits<double>::infinity();
        Expression all(node.op);
        all.children.reserve(static_cast<std::size_t>(w));
        // One variable child per column, with the node's operator, so the recursion below takes
        // the path for explicit arguments.
        for (int j = 0; j < w; ++j) all.children.emplace_back(Op::var(j));
        return density_value(all, f);
    }

    Value_cache& cache = cache_set_of(f.source).density;
    // Room for the densities of every row at once; a capacity never goes down.
    const long long total = data.total_rows();
    // Raised to 1.5 times the rows, capped at the int maximum: 1000 rows ask for 1500 entries.
    if (total > cache.capacity_locked()) {
        const double wanted = std::ceil(1.5 * static_cast<double>(total));
        const double limit = static_cast<double>(std::numeric_limits<int>::max());
        cache.raise_capacity(static_cast<int>(std::min(wanted, limit)));
    }

    const bool cached = data_keys_are_sound(data);
    std::string key;
    if (cached) {
        // The density belongs to one row, so the series and f.rows of the frame lead the key.
        append_int32(key, f.series);
        append_int32(key, f.rows);
        key += node.aggregate_key(data, f.context, f.source, f.delay);
        double hit = 0.0;
        // A hit returns before any argument is evaluated.
        if (cache.find_locked(key, hit)) return hit;
    }

    const std::vector<Expression>& arguments = node.children;
    const std::size_t m = arguments.size();
    std::vector<double> x(m), scale(m);
    // Argument values at the frame's own row, the point whose neighbours are measured.
    for (std::size_t j = 0; j < m; ++j) x[j] = row_value(arguments[j], f);
    for (std::size_t j = 0; j < m; ++j) {
        const Expression& a = arguments[j];
        double s;
        if (a.op.id == op::VARIABLE) {
            const int q = a.op.variable;
            // A variable uses the interquartile range from the data set's column statistics, or 0
            // for an index outside them; any other argument uses its memoised aggregate IQR.
            s = (q >= 0 && static_cast<std::size_t>(q) < data.column_statistics.size())
                    ? data.column_statistics[static_cast<std::size_t>(q)].iqr
                    : 0.0;
        } else {
            s = a.aggregate_iqr(data, f.context, f.source, f.delay);
        }
        // A floor of 1e-9 keeps a constant argument, whose IQR is 0, from dividing by zero;
        // differences in it then weigh 1e9 times as much.
        scale[j] = s < 1e-9 ? 1e-9 : s;
    }

    std::vector<double> distances;
    distances.reserve(static_cast<std::size_t>(total));
    // Rows are walked as every aggregate walks them, with the history rows left out.
    for_each_aggregate_row(data, f.context, [&](int i, int r) {
        const Row_frame at = row_frame(data, i, r, f.context, f.source, f.delay);
        double d = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double y = row_value(arguments[j], at);
            // Scaled L1 distance: x = (1, 5), y = (2, 3), scale = (1, 2) gives 1 + 1 = 2.
            d = std::fabs(x[j] - y) / scale[j] + d;
        }
        distances.push_back(d);
    });
    const double density = density_of_distances(distances);
    // Stored only when the key was built.
    if (cached) cache.insert_locked(key, density);
    return density;
}

double Expression::aggregate_density(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                     const Context& context, const evo::Solution* source, int delay) const {
    return density_value(*this, Row_frame{data, series, row, ref, context, source, delay});
}

}  // namespace math
