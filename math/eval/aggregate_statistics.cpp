/*
 * Computes statistics over the rows that for_each_aggregate_row visits, reading each row through a
 * Row_function, and builds the byte keys that callers memoise them under. Sums use Kahan_sum, and
 * order statistics first pass through sort_values. append_aggregate_key_tail extends a key that
 * already holds the argument's text and closes it with segment lengths. No state is shared between
 * calls; data_keys_are_sound tells callers when a key cannot identify the data.
 */
#include "math/eval/aggregate_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "math/model/expression.hpp"

namespace math {

bool statistic_of(int id, Statistic& statistic) noexcept {
    static constexpr struct {
        op::OP_ID id;
        Statistic statistic;
    } aggregates[] = {{op::MEAN, Statistic::mean},     {op::STD, Statistic::std},
                      {op::MEDIAN, Statistic::median}, {op::IQR, Statistic::iqr},
                      {op::IQM, Statistic::iqm},       {op::SUM, Statistic::sum},
                      {op::OCCURRENCES, Statistic::occurrences}, {op::DENSITY, Statistic::density}};
    for (const auto& a : aggregates) {
        if (a.id != id) continue;
        statistic = a.statistic;
        return true;
    }
    return false;
}

void sort_values(std::vector<double>& values) {
    // Less-than on doubles is no strict weak ordering once NaN is among the values, and a
    // standard sort may then read outside the range; NaN values are set apart first.
    const auto finite_end = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
    // Only the non-NaN prefix is sorted; NaNs stay at the tail in whatever order partition left
    // them.
    std::sort(values.begin(), finite_end);
}

double median_of_sorted(const std::vector<double>& s) noexcept {
    const std::size_t n = s.size();
    // For even n the upper middle is taken, with no averaging: n = 4 reads s[2].
    return n == 0 ? 0.0 : s[n / 2];
}

double iqr_of_sorted(const std::vector<double>& s) noexcept {
    const std::size_t n = s.size();
    if (n == 0) return 0.0;
    // For n = 4 this is s[3] - s[1]; for n = 1 both indices are 0 and the result is 0.
    return s[(3 * n) / 4] - s[n / 4];
}

double iqm_of_sorted(const std::vector<double>& s) noexcept {
    const std::size_t n = s.size();
    const std::size_t lo = n / 4, hi = (3 * n) / 4;
    Kahan_sum sum;
    for (std::size_t i = lo; i < hi; ++i) sum.add(s[i]);
    const std::size_t k = hi - lo;
    // For n = 5, s[1] and s[2] are averaged; for n = 1, k is 0 and the empty sum over 1 gives 0.
    return sum.sum() / static_cast<double>(k >= 2 ? k : 1);
}

double density_of_distances(std::vector<double>& d) {
    sort_values(d);
    const std::size_t n = d.size();
    // For n = 10, k = 3. No distances give 0 / 0, a NaN that becomes +infinity; a zero sum with k
    // > 0 gives +infinity directly.
    const std::size_t k = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
    Kahan_sum sum;
    for (std::size_t i = 0; i < k && i < n; ++i) sum.add(d[i]);
    const double density = static_cast<double>(k) / sum.sum();
    return std::isnan(density) ? std::numeric_limits<double>::infinity() : density;
}

double compute_statistic(Statistic statistic, const Data_set& data, const Context& context, Row_function row_value,
                         double mean) {
    switch (statistic) {
    case Statistic::mean:
    case Statistic::sum: {
        Kahan_sum sum;
        long long n = 0;
        for_each_aggregate_row(data, context, [&](int i, int r) {
            sum.add(row_value(i, r));
            ++n;
        });
        if (statistic == Statistic::sum) return sum.sum();
        // No rows give 0 / 1 = 0 for the mean and 0 for the sum.
        return sum.sum() / static_cast<double>(std::max(n, 1LL));
    }
    case Statistic::std: {
        Kahan_sum sum;
        long long n = 0;
        for_each_aggregate_row(data, context, [&](int i, int r) {
            const double d = mean - row_value(i, r);
            sum.add(d * d);
            ++n;
        });
        // Population deviation: divides by n, not n - 1, around the caller's mean, which is not
        // recomputed here.
        return std::sqrt(sum.sum() / static_cast<double>(std::max(n, 1LL)));
    }
    case Statistic::median:
    case Statistic::iqr:
    case Statistic::iqm: {
        std::vector<double> values;
        values.reserve(static_cast<std::size_t>(data.total_rows()));
        for_each_aggregate_row(data, context, [&](int i, int r) { values.push_back(row_value(i, r)); });
        sort_values(values);
        if (statistic == Statistic::median) return median_of_sorted(values);
        if (statistic == Statistic::iqr) return iqr_of_sorted(values);
        return iqm_of_sorted(values);
    }
    case Statistic::occurrences:
    // Occurrences and density need a value or a row as well, so this function gives NaN for them.
    case Statistic::density: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double count_occurrences(double v, const Data_set& data, const Context& context, Row_function row_value) {
    long long count = 0;
    for_each_aggregate_row(data, context, [&](int i, int r) {
        // IEEE equality counts no row when v is NaN, and counts -0.0 and +0.0 alike.
        if (row_value(i, r) == v) ++count;
    });
    return static_cast<double>(count);
}

void append_int32(std::string& key, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    // The byte order is fixed whatever the host: -1 appends four 0xFF bytes, 1 appends 01 00 00
    // 00.
    for (int b = 0; b < 4; ++b) key.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
}

void append_double(std::string& key, double v) {
    static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8, "IEEE doubles required");
    std::uint64_t u;
    // The bit pattern is copied, so -0.0 and +0.0, or NaNs with different payloads, give different
    // keys.
    std::memcpy(&u, &v, 8);
    for (int b = 0; b < 8; ++b) key.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
}

namespace {

void append_count(std::string& key, std::size_t n) {
    append_int32(key, static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max())));
}

// The fields of a context that govern the rows walked and the values of delay forms and
// structure queries; weights only where the complexity query or a called equation may read them.
void append_settings(std::string& key, const Context& c, bool with_weights) {
    append_int32(key, c.history_rows);
    append_int32(key, c.column_count());
    append_int32(key, c.variable_count);
    append_int32(key, c.equation_count);
    append_count(key, c.columns.size());
    for (std::int32_t col : c.columns) append_int32(key, col);
    if (with_weights) {
        append_count(key, c.weights.size());
        for (double w : c.weights) append_double(key, w);
    }
}

}  // namespace

void append_aggregate_key_tail(std::string& key, std::int32_t delay, const Data_set& data, const Context& context,
                               const Expression& argument) {
    // Taken before the ';' so that it measures the printed text alone.
    const std::size_t text_length = key.size();
    key.push_back(';');
    append_int32(key, delay);
    key += data.hash;
    const std::size_t names_start = key.size();
    for (std::size_t i = 0; i < context.variable_names.size(); ++i) {
        if (i != 0) key.push_back(';');
        key += context.variable_names[i];
    }
    const std::size_t settings_start = key.size();
    // An argument that calls an equation brings in the weights and the settings of every equation
    // context, since those can change the values of its rows.
    const bool calls = argument.calls_equation();
    const bool with_weights = calls || argument.contains_op(op::COMPLEXITY);
    append_settings(key, context, with_weights);
    if (calls) {
        append_count(key, context.equation_contexts.size());
        for (const Context& e : context.equation_contexts) append_settings(key, e, true);
    }
    // Names and printed text may hold any byte, ";" included: their lengths keep keys apart.
    append_count(key, key.size() - settings_start);
    append_count(key, settings_start - names_start);
    append_count(key, text_length);
}

// An empty hash is accepted only for a set without rows, where there is nothing for a key to tell
// apart.
bool data_keys_are_sound(const Data_set& data) noexcept { return !data.hash.empty() || data.total_rows() == 0; }

}  // namespace math
