#pragma once
// Per-variable data options and per-equation operator options of a search.

#include <cstdint>
#include <string>
#include <vector>

namespace evo {

// How data preparation treats one variable's column. Member order is the archive order.
class Variable_options {
public:
    bool smooth = false;                     // replace the column by a smoothing spline of it
    double smooth_amount = 0.5;              // the spline's smoothing amount
    std::string smooth_x = "<row>";          // abscissa expression of the smoothing
    std::string smooth_weight = "<none>";    // weight expression of the smoothing fit
    bool missing = false;                    // fill missing values
    std::int32_t missing_method = 0;         // the filling method, 0 .. 8
    bool outliers = false;                   // delete rows where this variable is an outlier
    double outlier_threshold = 2.0;          // in interquartile ranges from the interquartile mean
    bool normalize = false;                  // shift and scale the column
    std::string normalize_offset = "<none>"; // expression subtracted from the column
    std::string normalize_scale = "<none>";  // expression the column is divided by
    double applied_offset = 0.0;             // offset the last normalisation applied
    double applied_scale = 1.0;              // scale the last normalisation applied
    bool condition = false;                  // delete rows where the condition is not positive
    std::string condition_expression = "1";  // the row condition
};

// Whether one operator may be used in an equation, and its complexity weight.
class Op_options {
public:
    bool enabled = false;
    double weight = 1.0;
};

// The operator options of one equation: one entry per operator id.
class Function_options {
public:
    std::vector<Op_options> ops;

    Function_options() { set_defaults(); }
    // Replaces every entry by the default operator table.
    void set_defaults();
};

}  // namespace evo
