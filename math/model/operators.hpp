#pragma once
// The operator set: the 83 node kinds and everything the rest of the system asks of each kind.
// Every question is answered from one table (operators.cpp); ids outside 0..82 get fixed answers.

#include <cstdint>

namespace math {
namespace op {

enum OP_ID : std::int32_t {
    CONSTANT = 0, INTEGER = 1, VARIABLE = 2, ADD = 3, SUBTRACT = 4, MULTIPLY = 5, DIVIDE = 6,
    SIN = 7, COS = 8, NEGATE = 9, FACTORIAL = 10, POW = 11, EXP = 12, LOG = 13, ABS = 14, IF = 15,
    EQUATION_EQUAL = 16, CUSTOM0 = 17, CUSTOM1 = 18, CUSTOM2 = 19, CUSTOM3 = 20, CALL = 21, D = 22,
    LOGISTIC = 23, STEP = 24, SGN = 25, GAUSS = 26, MIN = 27, MAX = 28, MOD = 29, FLOOR = 30,
    CEIL = 31, ROUND = 32, TAN = 33, EQUAL = 34, LESS = 35, LESS_OR_EQUAL = 36, GREATER = 37,
    GREATER_OR_EQUAL = 38, AND = 39, OR = 40, XOR = 41, NOT = 42, TANH = 43, SQRT = 44,
    DELAY_COLUMN = 45, SMA_COLUMN = 46, DELAY = 47, SMA = 48, ASIN = 49, ACOS = 50, ATAN = 51,
    ATAN2 = 52, REQUIRE = 53, BETWEEN = 54, CONSTRAIN = 55, VARIABLES = 56, CONSTANTS = 57,
    COMPLEXITY = 58, CONTAINS = 59, CONTAINS_OP = 60, MEAN = 61, STD = 62, MEDIAN = 63, IQR = 64,
    IQM = 65, SUM = 66, ROW_COUNT = 67, OCCURRENCES = 68, DENSITY = 69, ERF = 70, ERFC = 71,
    WMA_COLUMN = 72, MMA_COLUMN = 73, SMM_COLUMN = 74, WMA = 75, MMA = 76, SMM = 77, SINH = 78,
    COSH = 79, ASINH = 80, ACOSH = 81, ATANH = 82
};

// Number of operator ids; valid ids are 0 .. OP_COUNT - 1.
constexpr int OP_COUNT = 83;
// Parser argument count of the variadic ids.
constexpr int ANY_NUMBER = 2147483647;

// Print forms.
constexpr int FORM_LEAF = 0;
constexpr int FORM_PREFIX = 1;
constexpr int FORM_INFIX = 2;
constexpr int FORM_CALL = 4;

constexpr bool is_valid(int id) noexcept { return id >= 0 && id < OP_COUNT; }

// One row of the operator table.
struct Op_info {
    const char* name;
    const char* print_token;
    std::int8_t arity;
    std::int32_t max_arguments;
    std::int8_t print_form;
    std::uint16_t flags;
};

// POINTWISE: the value at a row needs only the children's values at that row (and, for the
// leaves, the row itself); such ids may appear in a solution's own text. INTERNAL_VARIANT: a
// delay or moving window, in column or subtree form.
enum Op_flag : std::uint16_t {
    USES_VALUE = 1, USES_INTEGER = 2, USES_VARIABLE = 4, USES_INDEX = 8,
    VARIADIC = 16, COMMUTATIVE = 32, DEFAULT_DRAW = 64, POINTWISE = 128, INTERNAL_VARIANT = 256
};

extern const Op_info table[OP_COUNT];

// Row used for every id outside the table.
inline constexpr Op_info unknown_info{"???", "???", 0, 0, FORM_LEAF, 0};

inline const Op_info& info(int id) noexcept { return is_valid(id) ? table[id] : unknown_info; }

inline const char* print_token(int id) noexcept { return info(id).print_token; }
inline const char* name(int id) noexcept { return info(id).name; }
inline int arity(int id) noexcept { return info(id).arity; }
inline int max_arguments(int id) noexcept { return info(id).max_arguments; }
inline int print_form(int id) noexcept { return info(id).print_form; }
inline bool is_variadic(int id) noexcept { return info(id).flags & VARIADIC; }
inline bool is_commutative(int id) noexcept { return info(id).flags & COMMUTATIVE; }
inline bool has_value(int id) noexcept { return info(id).flags & USES_VALUE; }
inline bool has_integer(int id) noexcept { return info(id).flags & USES_INTEGER; }
inline bool has_variable(int id) noexcept { return info(id).flags & USES_VARIABLE; }
inline bool has_index(int id) noexcept { return info(id).flags & USES_INDEX; }
inline bool is_custom(int id) noexcept { return id >= CUSTOM0 && id <= CUSTOM3; }
// The delay and moving-window ids, column and subtree forms (the lag-carrying ids).
inline bool is_internal_variant(int id) noexcept { return info(id).flags & INTERNAL_VARIANT; }
// Membership of the default draw set (used by random draws when no allowed list is given).
inline bool is_default_draw(int id) noexcept { return info(id).flags & DEFAULT_DRAW; }
// A leaf is an id of arity 0.
inline bool is_leaf(int id) noexcept { return arity(id) == 0; }
// The ids a solution's own text may hold: everything except equation calls, derivatives,
// windows over an expression, and statistics or counts over all rows.
inline bool is_pointwise(int id) noexcept { return info(id).flags & POINTWISE; }
// The column forms of delay and the moving windows: they read a data column at the row.
inline bool is_column_window(int id) noexcept {
    return (info(id).flags & (POINTWISE | INTERNAL_VARIANT)) == (POINTWISE | INTERNAL_VARIANT);
}

}  // namespace op
}  // namespace math
