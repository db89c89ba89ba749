// Turning the raw data of a settings record into its working, training and validation data:
// a copy of the raw data, six steps on it, and the row split.

#include <cmath>
#include <vector>

#include "math/data/column_order.hpp"
#include "math/cancel_point.hpp"
#include "search/option_reader.hpp"
#include "search/preparation_services.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Value caches key statistics over a data set by its content hash, so a set must never be
// evaluated on while its hash describes other content. Steps that change values without
// recomputing the statistics mark the hash stale; evaluation passes refresh it first.
class Hash_guard {
public:
    explicit Hash_guard(math::Data_set& d) : data_(d) {}
    void changed() noexcept { stale_ = true; }
    void refreshed() noexcept { stale_ = false; }
    math::Data_set& current() {
        if (stale_) data_.update_hash();
        stale_ = false;
        return data_;
    }

private:
    math::Data_set& data_;
    bool stale_ = false;
};

// Rows evaluated between two looks at the cancel flag: a few milliseconds of work.
constexpr int rows_between_cancel_points = 1024;

// Removes the rows whose flag is set, keeping the order of the others.
void remove_rows(math::Data_series& s, const std::vector<bool>& remove) {
    const std::size_t n = static_cast<std::size_t>(s.row_count());
    auto compact = [&](auto& v) {
        if (v.empty()) return;
        std::size_t out = 0;
        for (std::size_t r = 0; r < v.size(); ++r)
            if (!(r < n && remove[r])) v[out++] = v[r];
        v.resize(out);
    };
    compact(s.positions);
    compact(s.weights);
    for (std::size_t j = 0; j < s.columns.cols(); ++j) compact(s.columns[j]);
}

math::Expression row_expression_or(const math::Expression& e, double fallback) {
    return e.is_row_invariant() ? math::Expression(math::Op::constant(fallback)) : e;
}

// The data columns of the working data's first series; the loops over variables read it
// anew, since a step may remove every series.
int columns_of_first(const Settings& s) { return s.working_data.column_count(); }

// Outliers: rows more than threshold interquartile ranges from the interquartile mean,
// measured by the statistics as they stood when the step began.
void remove_outliers(Settings& s, Hash_guard& hash) {
    math::Data_set& data = s.working_data;
    const std::vector<math::Statistics> stats = data.column_statistics;
    bool deleted = false;
    for (int i = 0; i < columns_of_first(s); ++i) {
        const Variable_options& o = s.variable_options[static_cast<std::size_t>(i)];
        if (!o.outliers || !(o.outlier_threshold > 0) || !std::isfinite(o.outlier_threshold)) continue;
        if (static_cast<std::size_t>(i) >= stats.size()) continue;
        const double centre = stats[static_cast<std::size_t>(i)].iq_mean;
        const double limit = o.outlier_threshold * stats[static_cast<std::size_t>(i)].iqr;
        if (!(limit > 0)) continue;
        for (auto& series : data.series) {
            kx::cancel_point();
            std::vector<bool> remove(static_cast<std::size_t>(series.row_count()), false);
            bool any = false;
            for (int r = 0; r < series.row_count(); ++r) {
                const double d = series.value(r, i) - centre;
                if (!std::isnan(d) && std::fabs(d) > limit) remove[static_cast<std::size_t>(r)] = any = true;
            }
            if (any) remove_rows(series, remove);
            deleted = deleted || any;
        }
    }
    if (deleted) {
        data.update_statistics();
        hash.refreshed();
    }
}

// Row conditions: a row goes when any of the conditions that depend on the row is not
// positive there (NaN included); a series left without rows goes too.
void apply_row_conditions(Settings& s, Hash_guard& hash) {
    bool any_condition = false;
    for (int i = 0; i < columns_of_first(s); ++i)
        any_condition = any_condition || s.variable_options[static_cast<std::size_t>(i)].condition;
    if (!any_condition) return;
    std::vector<std::vector<bool>> marks(s.working_data.series.size());
    for (std::size_t k = 0; k < marks.size(); ++k)
        marks[k].assign(static_cast<std::size_t>(s.working_data.series[k].row_count()), false);
    for (int i = 0; i < columns_of_first(s); ++i) {
        const Variable_options& o = s.variable_options[static_cast<std::size_t>(i)];
        if (!o.condition) continue;
        const math::Expression e = services::read_expression(o.condition_expression, s.context);
        if (e.is_row_invariant()) continue;
        const math::Data_set& data = hash.current();
        for (std::size_t k = 0; k < data.series.size(); ++k)
            for (int r = 0; r < data.series[k].row_count(); ++r) {
                if (r % rows_between_cancel_points == 0) kx::cancel_point();
                const double v = services::value_at(e, data, static_cast<int>(k), r, s.context);
                if (!(v > 0)) marks[k][static_cast<std::size_t>(r)] = true;
            }
    }
    bool deleted = false, removed_series = false;
    for (std::size_t k = s.working_data.series.size(); k-- > 0;) {
        math::Data_series& series = s.working_data.series[k];
        for (bool m : marks[k])
            if (m) {
                remove_rows(series, marks[k]);
                deleted = true;
                break;
            }
        if (series.column_count() < 1 || series.row_count() < 1) {
            s.working_data.series.erase(s.working_data.series.begin() + static_cast<std::ptrdiff_t>(k));
            removed_series = true;
        }
    }
    if (deleted) {
        s.working_data.update_statistics();
        hash.refreshed();
    } else if (removed_series) {
        hash.changed();
    }
}

// Missing values: as asked per variable, and by interquartile mean for every variable the
// target uses. No statistics are recomputed.
void fill_missing_values(Settings& s, Hash_guard& hash) {
    for (int i = 0; i < columns_of_first(s); ++i) {
        kx::cancel_point();
        const Variable_options& o = s.variable_options[static_cast<std::size_t>(i)];
        if (o.missing)
            services::fill_missing(s.context, s.working_data, i, static_cast<math::Fill_method>(o.missing_method));
        else if (s.target.uses_variable(i))
            services::fill_missing(s.context, s.working_data, i, math::FILL_IQ_MEAN);
        else
            continue;
        hash.changed();
    }
}

// Row weights from the weight expression; values are gathered before any weight is written
// so that the whole pass sees one content.
void set_row_weights(Settings& s, Hash_guard& hash) {
    if (!s.options.get_child_optional(boost::property_tree::ptree::path_type(option_key::weight_expression, '.')))
        return;
    const math::Expression e = row_expression_or(
        services::read_expression(read_option(s.options, option_key::weight_expression, "1.0"), s.context), 1.0);
    const math::Data_set& data = hash.current();
    std::vector<std::vector<double>> values(data.series.size());
    for (std::size_t k = 0; k < data.series.size(); ++k)
        for (int r = 0; r < data.series[k].row_count(); ++r) {
            if (r % rows_between_cancel_points == 0) kx::cancel_point();
            double v = services::value_at(e, data, static_cast<int>(k), r, s.context);
            if (!std::isfinite(v)) v = 1.0;
            else if (v < 0) v = 0.0;
            values[k].push_back(v);
        }
    for (std::size_t k = 0; k < values.size(); ++k)
        for (std::size_t r = 0; r < values[k].size(); ++r)
            s.working_data.series[k].set_weight(static_cast<int>(r), values[k][r]);
    hash.changed();
}

// Normalisation, with offsets and scales evaluated on a snapshot of the data before any
// column was changed. A scale of zero is recorded but not applied, like a non-finite one.
void normalize_columns(Settings& s, Hash_guard& hash) {
    bool any_normalize = false;
    for (int i = 0; i < columns_of_first(s); ++i)
        any_normalize = any_normalize || s.variable_options[static_cast<std::size_t>(i)].normalize;
    if (!any_normalize) return;
    if (s.working_data.series.front().row_count() < 1) {
        s.working_data.update_statistics();
        hash.refreshed();
        return;
    }
    const math::Data_set snapshot = hash.current();
    bool changed = false;
    for (int i = 0; i < columns_of_first(s); ++i) {
        Variable_options& o = s.variable_options[static_cast<std::size_t>(i)];
        o.applied_offset = 0.0;
        o.applied_scale = 1.0;
        if (!o.normalize) continue;
        const double offset =
            services::value_at(services::read_expression(o.normalize_offset, s.context), snapshot, 0, 0, s.context);
        const double scale =
            services::value_at(services::read_expression(o.normalize_scale, s.context), snapshot, 0, 0, s.context);
        const bool use_offset = std::isfinite(offset);
        const bool use_scale = std::isfinite(scale) && scale != 0.0;
        if (!use_offset && !use_scale) continue;
        o.applied_offset = offset;
        o.applied_scale = scale;
        for (auto& series : s.working_data.series) {
            if (i >= series.column_count()) continue;
            for (double& x : series.columns[static_cast<std::size_t>(i)]) {
                if (use_offset) x -= offset;
                if (use_scale) x /= scale;
            }
        }
        changed = true;
    }
    if (changed) {
        s.working_data.update_statistics();
        hash.refreshed();
    }
}

// Smoothing: each series' column is replaced by a spline fitted to the whole data as they
// stand, so series smoothed before feed the fits of later ones.
void smooth_columns(Settings& s, Hash_guard& hash) {
    for (int i = 0; i < columns_of_first(s); ++i) {
        kx::cancel_point();
        const Variable_options& o = s.variable_options[static_cast<std::size_t>(i)];
        if (!o.smooth) continue;
        services::smooth_column(s.working_data, i, o.smooth_amount, services::read_expression(o.smooth_x, s.context),
                                services::read_expression(o.smooth_weight, s.context), s.context);
        hash.changed();
    }
}

}  // namespace

void Settings::prepare_data(Cleaning cleaning, Row_order row_order) {
    // Statistics taken when the raw data were read or last prepared still hold while the values
    // are those they were taken from, which their hash tells.
    bool current = false;
    if (raw_data.column_order) {
        raw_data.update_hash();
        current = raw_data.column_order->hash == raw_data.hash;
    }
    if (!current) raw_data.update_statistics();
    working_data = raw_data;
    Hash_guard hash(working_data);

    // A record may come with fewer option records than data columns; the missing ones are
    // default records.
    if (variable_options.size() < static_cast<std::size_t>(columns_of_first(*this)))
        variable_options.resize(static_cast<std::size_t>(columns_of_first(*this)));

    // A job that reads a received message prepares it too; if the job is cancelled, it ends
    // between steps, rows or columns rather than at the end.
    const bool clean = cleaning == Cleaning::run;
    kx::cancel_point();
    if (clean) remove_outliers(*this, hash);
    if (clean) apply_row_conditions(*this, hash);
    if (clean) fill_missing_values(*this, hash);
    set_row_weights(*this, hash);
    kx::cancel_point();
    normalize_columns(*this, hash);
    if (clean) smooth_columns(*this, hash);
    kx::cancel_point();

    hash.current();  // later users evaluate on the working data too
    // Columns the steps left as they were keep the order the raw data were sorted in.
    const auto& order = working_data.column_order;
    split_rows(row_order, math::Row_split::Seed::fixed,
               order && order->hash == working_data.hash ? order.get() : nullptr);
    // The orders are as large as the data; none outlives the preparation.
    raw_data.column_order.reset();
    working_data.column_order.reset();
}

}  // namespace evo
