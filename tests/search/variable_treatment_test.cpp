/*
 * Tests fill_missing_variables and smooth_variables on one working series whose columns hold the
 * row number, y and w. Filling applies to variables whose options ask for it and to those the
 * target uses. Smoothing replaces y according to its options, and may weigh rows by another
 * variable or read an abscissa from an expression text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "search/settings.hpp"
#include "search/variable_treatment.hpp"

using namespace evo;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Variables "<row>", "y" and "w" in columns 0, 1 and 2 of one series.
Settings settings_with(const std::vector<double>& y, const std::vector<double>& w) {
    Settings s;
    s.context.add_variable("<row>", 0);
    s.context.add_variable("y", 1);
    s.context.add_variable("w", 2);
    s.variable_options.resize(3);
    math::Data_series series;
    kx::aligned_vector<double> rows;
    for (std::size_t r = 0; r < y.size(); ++r) rows.push_back(double(r));
    series.columns.add_column(rows);
    series.columns.add_column(kx::aligned_vector<double>(y.begin(), y.end()));
    series.columns.add_column(kx::aligned_vector<double>(w.begin(), w.end()));
    s.working_data.series.push_back(std::move(series));
    s.working_data.update_statistics();
    return s;
}
}  // namespace

TEST(VariableTreatment, FillsAskedVariablesAndThoseTheTargetUses) {
    Settings s = settings_with({1, nan_, 3, nan_}, {2, nan_, 6, 4});
    s.working_data.series[0].columns(3, 0) = nan_;  // neither asked for nor used: stays
    s.variable_options[1].missing = true;
    // Method 6 carries the last known value forward, so row 1 takes 1 and row 3 takes 3.
    s.variable_options[1].missing_method = 6;
    // No option asks for w, but the target uses it, so it is filled under its default options.
    s.target = math::Expression(math::Op::var(2));
    fill_missing_variables(s);
    const auto& c = s.working_data.series[0].columns;
    EXPECT_EQ(c(1, 1), 1.0);
    EXPECT_EQ(c(3, 1), 3.0);
    EXPECT_EQ(c(1, 2), 3.0);  // interquartile mean of 2, 4, 6: rows 0 and 1 of the sorted three
    EXPECT_TRUE(std::isnan(c(3, 0)));
}

TEST(VariableTreatment, SmoothsAgainstTheRowWithUnitWeights) {
    std::vector<double> y, w;
    for (int r = 0; r < 40; ++r) {
        y.push_back(0.25 * r * r - r);
        // Odd rows get weight 0 in w.
        w.push_back(r % 2 ? 0.0 : 1.0);
    }
    Settings s = settings_with(y, w);
    s.variable_options[1].smooth = true;
    smooth_variables(s);
    // y is quadratic in the row, and smoothing against the row with unit weights gives it back
    // within 1e-6.
    for (int r = 0; r < 40; ++r) EXPECT_NEAR(s.working_data.series[0].columns(r, 1), y[r], 1e-6) << r;

    // A row-dependent weight is used as it is; an abscissa that cannot be read gives NaN.
    Settings weighted = settings_with(y, w);
    weighted.variable_options[1].smooth = true;
    weighted.variable_options[1].smooth_weight = "w";
    smooth_variables(weighted);
    // Half of the rows weigh 0, yet row 10 still comes back unchanged.
    EXPECT_NEAR(weighted.working_data.series[0].columns(10, 1), y[10], 1e-6);

    Settings unreadable = settings_with(y, w);
    unreadable.variable_options[1].smooth = true;
    unreadable.variable_options[1].smooth_x = "((";
    smooth_variables(unreadable);
    // An abscissa text that does not parse makes every smoothed value NaN.
    for (int r = 0; r < 40; ++r) EXPECT_TRUE(std::isnan(unreadable.working_data.series[0].columns(r, 1)));
}
