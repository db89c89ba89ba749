#pragma once
// Archive forms of operators, expression trees and evaluation contexts. Included only by the
// translation units that instantiate archives of records holding them.

#include <numeric>

#include <boost/serialization/version.hpp>

#include "archive/collections.hpp"
#include "archive/reader_bounds.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/op.hpp"
#include "search/settings.hpp"

// Version 1 added the column indices, history rows and column count.
BOOST_CLASS_VERSION(math::Context, 1)

namespace archive {

// A context reads as a full weight list however short its text, and there is one sub-context per
// equation: a received list longer than a target's equations can be is refused.
template <>
struct max_received_items<math::Context> : std::integral_constant<std::int64_t, evo::max_equation_count> {};

}  // namespace archive

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, math::Op& o, const unsigned int) {
    ar& make_nvp("id", o.id);
    ar& make_nvp("value", o.value);
    ar& make_nvp("integer", o.integer);
    ar& make_nvp("variable", o.variable);
    ar& make_nvp("index", o.index);
}

template <class Archive>
void serialize(Archive& ar, math::Expression& e, const unsigned int) {
    const ::archive::Nesting_guard<Archive> guard(ar, ::archive::Nesting::expression);
    ar& make_nvp("op", e.op);
    ar& make_nvp("children", e.children);
}

template <class Archive>
void serialize(Archive& ar, math::Context& c, const unsigned int version) {
    const ::archive::Nesting_guard<Archive> guard(ar, ::archive::Nesting::context);
    ar& make_nvp("variable_names", c.variable_names);
    ar& make_nvp("allowed_ops", c.allowed_ops);
    ar& make_nvp("weights", c.weights);
    // One weight per operator id; weights missing from an archive count 0.
    if constexpr (Archive::is_loading::value) c.weights.resize(math::op::OP_COUNT, 0.0);
    ar& make_nvp("equation_contexts", c.equation_contexts);
    ar& make_nvp("equation_count", c.equation_count);
    ar& make_nvp("variable_count", c.variable_count);
    if (version >= 1) {
        ar& make_nvp("columns", c.columns);
        ar& make_nvp("history_rows", c.history_rows);
        ar& make_nvp("column_count", c.explicit_column_count);
    }
    if constexpr (Archive::is_loading::value) {
        // Every variable needs a column; a list that does not fit the names reads them in order.
        if (c.columns.size() != c.variable_names.size()) {
            c.columns.resize(c.variable_names.size());
            std::iota(c.columns.begin(), c.columns.end(), 0);
        }
    }
}

}  // namespace boost::serialization
