#pragma once
// One node's operator with the scalars that some operator ids use.

#include <cstdint>

#include "math/model/operators.hpp"

namespace math {

struct Op {
    op::OP_ID id = op::CONSTANT;
    double value = 0.0;         // constant (id 0)
    std::int32_t integer = 0;   // integer constant; lag or window length of the delay-type ids
    std::int32_t variable = 0;  // variable index (id 2)
    std::int32_t index = 0;     // called equation, custom function, or data column

    Op() = default;
    explicit Op(op::OP_ID i) : id(i) {}

    static Op constant(double v) { Op o(op::CONSTANT); o.value = v; return o; }
    static Op integer_constant(std::int32_t n) { Op o(op::INTEGER); o.integer = n; return o; }
    static Op var(std::int32_t v) { Op o(op::VARIABLE); o.variable = v; return o; }

    // Equality over the fields the id uses; two NaN constants are equal, ids outside the table
    // compare by id alone.
    friend bool operator==(const Op& a, const Op& b) noexcept {
        if (a.id != b.id) return false;
        if (!op::is_valid(a.id)) return true;
        if (op::has_value(a.id) && !(a.value == b.value || (a.value != a.value && b.value != b.value)))
            return false;
        if (op::has_integer(a.id) && a.integer != b.integer) return false;
        if (op::has_variable(a.id) && a.variable != b.variable) return false;
        if (op::has_index(a.id) && a.index != b.index) return false;
        return true;
    }
    friend bool operator!=(const Op& a, const Op& b) noexcept { return !(a == b); }
};

}  // namespace math
