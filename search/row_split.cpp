// Division of the prepared rows into training and validation rows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "search/option_reader.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

bool is_delay_type(int id) noexcept { return math::op::is_internal_variant(id); }

bool contains_delay_op(const math::Expression& e) noexcept {
    if (is_delay_type(e.op.id)) return true;
    for (const auto& c : e.children)
        if (contains_delay_op(c)) return true;
    return false;
}

struct Fractions {
    double training;
    double validation;
};

Fractions default_fractions(long long n) noexcept {
    if (n < 50) return {1.0, 0.9};
    if (n < 100) return {0.9, 0.8};
    if (n < 200) return {0.8, 0.7};
    const double u = std::min(10000.0 / (static_cast<double>(n) + 10000.0), 0.7);
    return {u, std::max(u, 1.0 - u)};
}

// A client's fraction, clamped to [0, 1] so that the row count below cannot overflow; a NaN
// takes the default. Values outside [0, 1] mark every row or none, as they would unclamped.
double client_fraction(const boost::property_tree::ptree& options, const char* key, double fallback) {
    const double f = read_option<double>(options, key, fallback);
    if (std::isnan(f)) return fallback;
    return std::clamp(f, 0.0, 1.0);
}

// ceil(f * n) for a fraction in [0, 1].
long long row_count_of(double f, long long n) noexcept {
    return static_cast<long long>(std::ceil(f * static_cast<double>(n)));
}

}  // namespace

bool Settings::uses_delay_ops() const noexcept {
    if (contains_delay_op(target)) return true;
    for (const auto& c : context.equation_contexts) {
        for (math::op::OP_ID id : c.allowed_ops)
            if (is_delay_type(id)) return true;
        if (c.allows_delay_ops()) return true;
    }
    return false;
}

void Settings::split_rows(Row_order order, math::Row_split::Seed seed, const math::Column_order* sorted) {
    using math::Row_split;
    const bool ordered = order == Row_order::kept || uses_delay_ops();
    const Row_split::Membership membership =
        ordered ? Row_split::Membership::every_row : Row_split::Membership::flagged_rows;
    const long long n = working_data.total_rows();
    const Fractions d = default_fractions(n);
    const int mode = read_option<int>(options, option_key::data_mode, 0);

    if (mode == 0) {
        working_data.split_series_rows(row_count_of(d.training, n), row_count_of(d.validation, n),
                                       Row_split{Row_split::Order::shuffled, membership, seed}, training_data,
                                       validation_data, sorted);
    } else if (mode == 1) {
        // The first k rows train, every row validates, in order.
        const long long k = row_count_of(std::min(d.training, 2.0 / 3.0), n);
        working_data.split_series_rows(k, row_count_of(1.0, n),
                                       Row_split{Row_split::Order::kept, Row_split::Membership::flagged_rows, seed},
                                       training_data, validation_data, sorted);
        // The leading rows already train; in validation they share the weight of one row.
        const double lead_factor = 1.0 / static_cast<double>(std::max<long long>(1, k));
        long long g = 0;
        for (auto& s : validation_data.series) {
            for (int r = 0; r < s.row_count(); ++r, ++g) {
                const double w = s.weights.empty() ? 1.0 : s.weights[static_cast<std::size_t>(r)];
                s.set_weight(r, w * (g < k ? lead_factor : 1.0));
            }
        }
    } else {
        const int split_mode = read_option<int>(options, option_key::custom_split_mode, 0);
        const double t = client_fraction(options, option_key::custom_train_fraction, d.training);
        const double v = client_fraction(options, option_key::custom_validation_fraction, d.validation);
        const Row_split::Order shuffle = split_mode == 0 ? Row_split::Order::shuffled : Row_split::Order::kept;
        working_data.split_series_rows(row_count_of(t, n), row_count_of(v, n), Row_split{shuffle, membership, seed},
                                       training_data, validation_data, sorted);
    }

    if (!ordered) {
        context.set_history_and_columns(0, 0);
        return;
    }
    std::int64_t m = 0;
    if (!training_data.series.empty()) {
        m = std::numeric_limits<std::int32_t>::max();
        for (const auto* set : {&training_data, &validation_data})
            for (const auto& s : set->series) m = std::min<std::int64_t>(m, s.row_count());
    }
    std::int64_t h = m / 5;
    if (mode == 2) {
        double f = read_option<double>(options, option_key::custom_history_fraction, 0.2);
        if (std::isnan(f)) f = 0.2;
        // Bounded before the conversion; any product beyond the bounds ends at the same h below,
        // since the largest delay and m - 2 both lie well inside them.
        const double bound = 4.0e18;
        const double product = static_cast<double>(m) * f;  // NaN only for no rows and an infinite f
        h = std::isnan(product) ? 0 : static_cast<std::int64_t>(std::clamp(product, -bound, bound));
    }
    h = std::max<std::int64_t>(h, target.max_delay());
    h = std::min<std::int64_t>(h, m - 2);
    context.set_history_and_columns(static_cast<int>(h), working_data.column_count());
}

}  // namespace evo
