#pragma once
// Small pieces that every evaluation path shares: offset arithmetic, series lookup, the bound
// on expanded equation calls and the left fold of pointwise nodes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "math/eval/call_sizes.hpp"
#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/operators.hpp"
#include "math/model/solution.hpp"

namespace math {
namespace evaluation {

// Nesting of expanded equation calls beyond which a call is NaN.
constexpr int max_call_depth = 100;

// Expanded calls under way on this thread, shared by the paths that count them per thread.
inline thread_local int call_depth = 0;

struct Depth_guard {
    Depth_guard() noexcept { ++call_depth; }
    ~Depth_guard() { --call_depth; }
    Depth_guard(const Depth_guard&) = delete;
    Depth_guard& operator=(const Depth_guard&) = delete;
};

// The equation that call index i names, when the solution has it with non-empty code, the
// context counts it and holds its sub-context; nullptr otherwise, and the call is NaN.
inline const evo::Solution_equation* called_equation(const evo::Solution& solution, const Context& context,
                                                     int i) noexcept {
    if (i < 0 || i >= solution.equation_count() || i >= context.equation_count ||
        static_cast<std::size_t>(i) >= context.equation_contexts.size())
        return nullptr;
    const evo::Solution_equation& eq = solution.equations[static_cast<std::size_t>(i)];
    return eq.code.empty() ? nullptr : &eq;
}

// Argument slots that a register-code call fills: variables at or past the call's own
// argument count read NaN, so the slots never outnumber the arguments, whatever variable count
// the settings claim; below 200 of both, all of the call's arguments.
inline int call_argument_slots(std::size_t arguments, std::int32_t variable_count) noexcept {
    const std::int64_t k = static_cast<std::int64_t>(arguments);
    const std::int64_t reach = (variable_count < small_call_slots && k < small_call_slots)
                                   ? small_call_slots
                                   : std::max<std::int64_t>(variable_count, 0);
    return static_cast<int>(std::min(k, reach));
}

// An equation call evaluated by expansion: false when it is NaN (no such equation, a cycle of
// calls, or nesting at max_call_depth); otherwise body is the called equation's tree with the
// call's arguments put in, and callee the context to evaluate it under.
bool prepare_expanded_call(const Expression& call, const evo::Solution& solution, const Context& context,
                           int depth, Expression& body, Context& callee);

inline std::int64_t abs64(std::int32_t v) noexcept { return v < 0 ? -static_cast<std::int64_t>(v) : v; }

// Offsets add up in 64 bits and saturate: a saturated offset still reads no row, where a wrapped
// one could land inside a series.
inline int shifted(std::int64_t delay, std::int64_t lag) noexcept {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(std::clamp(delay + lag, lo, hi));
}

// The series with that index, or nullptr.
inline const Data_series* series_at(const Data_set& data, std::int64_t series) noexcept {
    if (series < 0 || static_cast<std::size_t>(series) >= data.series.size()) return nullptr;
    return &data.series[static_cast<std::size_t>(series)];
}

// Row count of the series with that index, 0 when there is none.
inline std::int64_t series_rows(const Data_set& data, std::int64_t series) noexcept {
    const Data_series* s = series_at(data, series);
    return s ? s->row_count() : 0;
}

// A pointwise node on any lane type: three argument slots filled by child, n-ary nodes folded
// left pairwise; nan for a node short of children or a leaf that carries children.
template <class T, class Child, class Apply>
T fold_pointwise(const Expression& e, const Child& child, const Apply& apply, const T& nan) {
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(e.op.id));
    if (k < a || a > 3) return nan;
    T s[3] = {nan, nan, nan};
    if (k == a) {
        for (std::size_t j = 0; j < a; ++j) s[j] = child(e.children[j]);
        return apply(s);
    }
    if (a == 0) return nan;
    s[0] = child(e.children[0]);
    s[1] = child(e.children[1]);
    T r = apply(s);
    for (std::size_t j = 2; j < k; ++j) {
        s[0] = r;
        s[1] = child(e.children[j]);
        r = apply(s);
    }
    return r;
}

}  // namespace evaluation
}  // namespace math
