#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/uniform_int.hpp"

namespace math {

namespace {
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
}  // namespace

Data_series::Data_series(int rows, int cols)
    : columns(static_cast<std::size_t>(rows < 0 ? 0 : rows), static_cast<std::size_t>(cols < 0 ? 0 : cols)),
      column_statistics(static_cast<std::size_t>(cols < 0 ? 0 : cols), Statistics{0, 0, 0, 0, 0, 0, 0}) {}

void Data_series::append_row(const Data_series& source, int row) {
    const std::size_t old_rows = static_cast<std::size_t>(row_count());
    const bool in_source = row >= 0 && row < source.row_count();
    const std::size_t cols = source.columns.cols();
    if (columns.cols() != cols) {
        columns.columns().resize(cols, kx::aligned_vector<double, 64, 1>(old_rows, nan_value));
        column_statistics.resize(cols, Statistics{0, 0, 0, 0, 0, 0, 0});
    }

    if (!positions.empty() || !source.positions.empty()) {
        if (positions.empty()) positions.assign(old_rows, 0.0);
        double p = nan_value;
        if (in_source)
            p = source.positions.empty() ? static_cast<double>(row) : source.positions[static_cast<std::size_t>(row)];
        positions.push_back(p);
    }
    if (!weights.empty() || !source.weights.empty()) {
        if (weights.empty()) weights.assign(old_rows, 1.0);
        double w = nan_value;
        if (in_source) w = source.weights.empty() ? 1.0 : source.weights[static_cast<std::size_t>(row)];
        weights.push_back(w);
    }
    for (std::size_t j = 0; j < cols; ++j) columns[j].push_back(source.value(row, static_cast<int>(j)));
}

void Data_series::set_weight(int row, double weight) {
    if (weights.empty()) weights.assign(static_cast<std::size_t>(row_count()), 1.0);
    if (row >= 0 && static_cast<std::size_t>(row) < weights.size()) weights[static_cast<std::size_t>(row)] = weight;
}

void Data_series::add_column() {
    columns.add_column(kx::aligned_vector<double, 64, 1>(static_cast<std::size_t>(row_count()), nan_value));
    column_statistics.resize(columns.cols(), Statistics{0, 0, 0, 0, 0, 0, 0});
}

void Data_set::split_series_rows(long long a, long long b, bool shuffle, Data_set& training, Data_set& validation,
                                 bool ordered, bool reseed) const {
    Row_split how;
    how.order = shuffle ? Row_split::Order::shuffled : Row_split::Order::kept;
    how.membership = ordered ? Row_split::Membership::every_row : Row_split::Membership::flagged_rows;
    how.seed = reseed ? Row_split::Seed::clock : Row_split::Seed::fixed;
    split_series_rows(a, b, how, training, validation);
}

void Data_set::split_series_rows(long long a, long long b, const Row_split& how, Data_set& training,
                                 Data_set& validation) const {
    training.series.clear();
    validation.series.clear();

    Rand48 generator;  // seed 1: every split of the same data draws the same sequence
    if (how.seed == Row_split::Seed::clock) {
        const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
        generator.seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32)));
    }

    // Flag pairs (training, validation) per row, series by series.
    const long long n = total_rows();
    std::vector<std::vector<std::pair<bool, bool>>> flags(series.size());
    long long g = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
        const int rows = series[s].row_count();
        flags[s].resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r, ++g) flags[s][static_cast<std::size_t>(r)] = {g < a, g >= n - b};
    }

    if (how.order == Row_split::Order::shuffled && !series.empty()) {
        const auto last_series = static_cast<std::uint32_t>(series.size() - 1);
        for (std::size_t s = 0; s < series.size(); ++s) {
            const Data_series& src = series[s];
            if (src.column_count() < 1 || src.row_count() < 1) continue;
            for (int r = 0; r < src.row_count(); ++r) {
                const std::uint32_t s2 = uniform_int_to(generator, last_series);
                const Data_series& other = series[s2];
                if (other.column_count() < 1 || other.row_count() < 1) continue;
                const std::uint32_t r2 = uniform_int_to(generator, static_cast<std::uint32_t>(other.row_count() - 1));
                std::swap(flags[s][static_cast<std::size_t>(r)], flags[s2][r2]);
            }
        }
    }

    const int cols = column_count();
    for (std::size_t s = 0; s < series.size(); ++s) {
        const Data_series& src = series[s];
        training.series.emplace_back(0, cols);
        validation.series.emplace_back(0, cols);
        Data_series& t = training.series.back();
        Data_series& v = validation.series.back();
        for (int r = 0; r < src.row_count(); ++r) {
            const auto [in_training, in_validation] = flags[s][static_cast<std::size_t>(r)];
            if (how.membership == Row_split::Membership::every_row) {
                const double w = src.weights.empty() ? 1.0 : src.weights[static_cast<std::size_t>(r)];
                t.append_row(src, r);
                t.set_weight(t.row_count() - 1, in_training ? w : 1e-15);
                v.append_row(src, r);
                v.set_weight(v.row_count() - 1, in_validation ? w : 1e-15);
            } else {
                if (in_training) t.append_row(src, r);
                if (in_validation) v.append_row(src, r);
            }
        }
        if (t.column_count() < 1 || t.row_count() < 1) training.series.pop_back();
        if (v.column_count() < 1 || v.row_count() < 1) validation.series.pop_back();
    }
    training.update_statistics();
    validation.update_statistics();
}

}  // namespace math
