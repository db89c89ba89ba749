#pragma once
// The statistics over all rows of a data set that the aggregate operators memoise: the rows
// they walk, their keys, compensated sums, order statistics and the nearest-neighbour density.
// Evaluation paths supply the row values; the value caches supply the memory.

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/value_cache.hpp"

namespace math {

class Expression;

// Compensated summation in strict double arithmetic, in the order values are added.
class Kahan_sum {
public:
    void add(double x) noexcept {
        const double y = x - c_;
        const double t = s_ + y;
        c_ = (t - s_) - y;
        s_ = t;
    }
    double sum() const noexcept { return s_; }

private:
    double s_ = 0.0;
    double c_ = 0.0;
};

// A non-owning reference to a callable double(int series, int row); cheaper than std::function
// on the per-row path and never allocates.
class Row_function {
public:
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, Row_function>::value>>
    Row_function(F&& f) noexcept  // NOLINT: implicit on purpose, like a function reference
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, int s, int r) { return (*static_cast<std::remove_reference_t<F>*>(o))(s, r); }) {}
    double operator()(int series, int row) const { return call_(object_, series, row); }

private:
    void* object_;
    double (*call_)(void*, int, int);
};

// The statistic of an aggregate operator id (mean to sum, occurrences, density); false for
// every other id.
bool statistic_of(int id, Statistic& statistic) noexcept;

// First row of every series that the aggregates visit: the history rows are left out.
inline int first_aggregate_row(const Context& context) noexcept {
    return context.history_rows > 0 ? context.history_rows : 0;
}

// Visits the rows of an aggregate: series in order, rows ascending from the first aggregate row.
template <class F>
void for_each_aggregate_row(const Data_set& data, const Context& context, F&& f) {
    const int h = first_aggregate_row(context);
    const int series = static_cast<int>(data.series.size());
    for (int i = 0; i < series; ++i) {
        const int rows = data.series[static_cast<std::size_t>(i)].row_count();
        for (int r = h; r < rows; ++r) f(i, r);
    }
}

// Sorts ascending with every NaN after all other values, so that the order is a strict weak
// ordering and the positions read by the order statistics do not depend on the input order.
void sort_values(std::vector<double>& values);
// Order statistics of values sorted by sort_values; all are 0 for no values.
double median_of_sorted(const std::vector<double>& sorted) noexcept;
double iqr_of_sorted(const std::vector<double>& sorted) noexcept;
double iqm_of_sorted(const std::vector<double>& sorted) noexcept;
// k / (sum of the k smallest distances), k = floor(sqrt(n)); sorts the distances in place.
// A NaN result becomes +infinity, so no rows give +infinity.
double density_of_distances(std::vector<double>& distances);

// One of the six statistics of an argument over the rows of the aggregate, without any cache.
// The standard deviation is taken around the given mean; the others ignore it.
double compute_statistic(Statistic statistic, const Data_set& data, const Context& context, Row_function row_value,
                         double mean = 0.0);
// Number of rows of the aggregate at which the row value equals v (IEEE equality).
double count_occurrences(double v, const Data_set& data, const Context& context, Row_function row_value);

// Appends the part of an aggregate key that follows the argument's printed text: ";", the delay
// as 4 little-endian bytes, the data set's content hash, the variable names joined by ";", and
// then the settings that change the value: history rows, column count, variable and equation
// counts, the variables' columns, the equation contexts when the argument calls an equation,
// the weights when the value can read them, and the lengths that make the key unambiguous.
// `argument` is the expression whose text starts the key.
void append_aggregate_key_tail(std::string& key, std::int32_t delay, const Data_set& data, const Context& context,
                               const Expression& argument);
// Appends 4 little-endian bytes of a signed 32-bit int.
void append_int32(std::string& key, std::int32_t v);
// Appends the 8 bytes of a double, least significant first.
void append_double(std::string& key, double v);

// False when the data set has rows but no content hash (statistics never updated): its keys
// could not tell it from other data, so its statistics are computed without a cache.
bool data_keys_are_sound(const Data_set& data) noexcept;

// The memoising protocol of every aggregate: look the key up under the cache's mutex, compute
// with no lock held on a miss, insert under the mutex. Without use_cache it only computes.
template <class Compute>
double memoised(Value_cache& cache, const std::string& key, bool use_cache, Compute&& compute) {
    if (use_cache) {
        double v = 0.0;
        std::lock_guard<std::mutex> lock(cache.mutex());
        if (cache.find(key, v)) return v;
    }
    const double v = compute();
    if (use_cache) {
        std::lock_guard<std::mutex> lock(cache.mutex());
        cache.insert(key, v);
    }
    return v;
}

}  // namespace math
