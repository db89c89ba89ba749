#pragma once
// The per-variable data treatments of a search's working data that fill missing values and
// smooth columns, as the variables' options ask.

namespace evo {

class Settings;

// For each variable in order: fills its column with the method its options choose when they
// ask for filling, else with the series' interquartile mean when the target uses it.
// Statistics and hashes of the working data are left as they were.
void fill_missing_variables(Settings& settings);

// For each variable whose options ask for smoothing: replaces its column by a cubic smoothing
// spline against the options' x expression, weighted by the options' weight expression.
void smooth_variables(Settings& settings);

}  // namespace evo
