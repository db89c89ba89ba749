// Turning the raw data of a settings record into its working, training and validation data.

#include <cmath>
#include <vector>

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

}  // namespace

void Settings::prepare_data(bool skip) {
    raw_data.update_statistics();
    working_data = raw_data;
    Hash_guard hash(working_data);

    // A record may come with fewer option records than data columns; the missing ones are
    // default records.
    const auto columns_of_first = [this] { return working_data.column_count(); };
    if (variable_options.size() < static_cast<std::size_t>(columns_of_first()))
        variable_options.resize(static_cast<std::size_t>(columns_of_first()));

    // Outliers: rows more than threshold interquartile ranges from the interquartile mean,
    // measured by the statistics as they stood when the step began.
    if (!skip) {
        const std::vector<math::Statistics> stats = working_data.column_statistics;
        bool deleted = false;
        for (int i = 0; i < columns_of_first(); ++i) {
            const Variable_options& o = variable_options[static_cast<std::size_t>(i)];
            if (!o.outliers || !(o.outlier_threshold > 0) || !std::isfinite(o.outlier_threshold)) continue;
            if (static_cast<std::size_t>(i) >= stats.size()) continue;
            const double centre = stats[static_cast<std::size_t>(i)].iq_mean;
            const double limit = o.outlier_threshold * stats[static_cast<std::size_t>(i)].iqr;
            if (!(limit > 0)) continue;
            for (auto& s : working_data.series) {
                std::vector<bool> remove(static_cast<std::size_t>(s.row_count()), false);
                bool any = false;
                for (int r = 0; r < s.row_count(); ++r) {
                    const double d = s.value(r, i) - centre;
                    if (!std::isnan(d) && std::fabs(d) > limit) remove[static_cast<std::size_t>(r)] = any = true;
                }
                if (any) remove_rows(s, remove);
                deleted = deleted || any;
            }
        }
        if (deleted) {
            working_data.update_statistics();
            hash.refreshed();
        }
    }

    // Row conditions: a row goes when any of the conditions that depend on the row is not
    // positive there (NaN included).
    if (!skip) {
        bool any_condition = false;
        for (int i = 0; i < columns_of_first(); ++i) any_condition = any_condition || variable_options[static_cast<std::size_t>(i)].condition;
        if (any_condition) {
            std::vector<std::vector<bool>> marks(working_data.series.size());
            for (std::size_t s = 0; s < marks.size(); ++s)
                marks[s].assign(static_cast<std::size_t>(working_data.series[s].row_count()), false);
            for (int i = 0; i < columns_of_first(); ++i) {
                const Variable_options& o = variable_options[static_cast<std::size_t>(i)];
                if (!o.condition) continue;
                const math::Expression e = services::read_expression(o.condition_expression, context);
                if (e.is_row_invariant()) continue;
                const math::Data_set& data = hash.current();
                for (std::size_t s = 0; s < data.series.size(); ++s)
                    for (int r = 0; r < data.series[s].row_count(); ++r) {
                        const double v = services::value_at(e, data, static_cast<int>(s), r, context);
                        if (!(v > 0)) marks[s][static_cast<std::size_t>(r)] = true;
                    }
            }
            bool deleted = false, removed_series = false;
            for (std::size_t s = working_data.series.size(); s-- > 0;) {
                math::Data_series& series = working_data.series[s];
                for (bool m : marks[s])
                    if (m) {
                        remove_rows(series, marks[s]);
                        deleted = true;
                        break;
                    }
                if (series.column_count() < 1 || series.row_count() < 1) {
                    working_data.series.erase(working_data.series.begin() + static_cast<std::ptrdiff_t>(s));
                    removed_series = true;
                }
            }
            if (deleted) {
                working_data.update_statistics();
                hash.refreshed();
            } else if (removed_series) {
                hash.changed();
            }
        }
    }

    // Missing values: as asked per variable, and by interquartile mean for every variable the
    // target uses.
    if (!skip) {
        for (int i = 0; i < columns_of_first(); ++i) {
            const Variable_options& o = variable_options[static_cast<std::size_t>(i)];
            if (o.missing) services::fill_missing(context, working_data, i, o.missing_method);
            else if (target.uses_variable(i)) services::fill_missing(context, working_data, i, 3);
            else continue;
            hash.changed();
        }
    }

    // Row weights from the weight expression; values are gathered before any weight is written
    // so that the whole pass sees one content.
    if (options.get_child_optional(boost::property_tree::ptree::path_type(option_key::weight_expression, '.'))) {
        const math::Expression e = row_expression_or(
            services::read_expression(read_option(options, option_key::weight_expression, "1.0"), context), 1.0);
        const math::Data_set& data = hash.current();
        std::vector<std::vector<double>> values(data.series.size());
        for (std::size_t s = 0; s < data.series.size(); ++s)
            for (int r = 0; r < data.series[s].row_count(); ++r) {
                double v = services::value_at(e, data, static_cast<int>(s), r, context);
                if (!std::isfinite(v)) v = 1.0;
                else if (v < 0) v = 0.0;
                values[s].push_back(v);
            }
        for (std::size_t s = 0; s < values.size(); ++s)
            for (std::size_t r = 0; r < values[s].size(); ++r)
                working_data.series[s].set_weight(static_cast<int>(r), values[s][r]);
        hash.changed();
    }

    // Normalisation, with offsets and scales evaluated on a snapshot of the data before any
    // column was changed. A scale of zero is recorded but not applied, like a non-finite one.
    bool any_normalize = false;
    for (int i = 0; i < columns_of_first(); ++i) any_normalize = any_normalize || variable_options[static_cast<std::size_t>(i)].normalize;
    if (any_normalize) {
        if (working_data.series.front().row_count() < 1) {
            working_data.update_statistics();
            hash.refreshed();
        } else {
            const math::Data_set snapshot = hash.current();
            bool changed = false;
            for (int i = 0; i < columns_of_first(); ++i) {
                Variable_options& o = variable_options[static_cast<std::size_t>(i)];
                o.applied_offset = 0.0;
                o.applied_scale = 1.0;
                if (!o.normalize) continue;
                const double offset =
                    services::value_at(services::read_expression(o.normalize_offset, context), snapshot, 0, 0, context);
                const double scale =
                    services::value_at(services::read_expression(o.normalize_scale, context), snapshot, 0, 0, context);
                const bool use_offset = std::isfinite(offset);
                const bool use_scale = std::isfinite(scale) && scale != 0.0;
                if (!use_offset && !use_scale) continue;
                o.applied_offset = offset;
                o.applied_scale = scale;
                for (auto& s : working_data.series) {
                    if (i >= s.column_count()) continue;
                    for (double& x : s.columns[static_cast<std::size_t>(i)]) {
                        if (use_offset) x -= offset;
                        if (use_scale) x /= scale;
                    }
                }
                changed = true;
            }
            if (changed) {
                working_data.update_statistics();
                hash.refreshed();
            }
        }
    }

    // Smoothing: each series' column is replaced by a spline fitted to the whole data as they
    // stand, so series smoothed before feed the fits of later ones.
    if (!skip) {
        for (int i = 0; i < columns_of_first(); ++i) {
            const Variable_options& o = variable_options[static_cast<std::size_t>(i)];
            if (!o.smooth) continue;
            services::smooth_column(working_data, i, o.smooth_amount, services::read_expression(o.smooth_x, context),
                                    services::read_expression(o.smooth_weight, context), context);
            hash.changed();
        }
    }

    hash.current();  // later users evaluate on the working data too
    split_rows(uses_delay_ops(), false);
}

}  // namespace evo
