#pragma once
// Archive forms of the per-variable and per-equation options of a settings record. Included
// only by translation units that instantiate archives of records holding them.

#include <string>

#include <boost/serialization/version.hpp>

#include "archive/collections.hpp"
#include "math/model/operators.hpp"
#include "search/options.hpp"
#include "search/settings.hpp"

// Version 1 added the second smoothing expression, version 2 outliers, normalisation and the
// row filter.
BOOST_CLASS_VERSION(evo::Variable_options, 2)

namespace archive {

// Each function option record reads as a full operator list however short its text, and there
// is one per equation: a received list longer than a target's equations can be is refused.
template <>
struct max_received_items<evo::Function_options>
    : std::integral_constant<std::int64_t, evo::max_equation_count> {};

}  // namespace archive

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, evo::Op_options& o, const unsigned int) {
    ar& make_nvp("enabled", o.enabled);
    ar& make_nvp("weight", o.weight);
}

template <class Archive>
void serialize(Archive& ar, evo::Function_options& f, const unsigned int) {
    ar& make_nvp("ops", f.ops);
    // One entry per operator id; entries missing from an archive are disabled with weight 1.
    if constexpr (Archive::is_loading::value) f.ops.resize(math::op::OP_COUNT, evo::Op_options{false, 1.0});
}

template <class Archive>
void serialize(Archive& ar, evo::Variable_options& o, const unsigned int version) {
    ar& make_nvp("smooth", o.smooth);
    ar& make_nvp("smooth_amount", o.smooth_amount);
    ar& make_nvp("smooth_x", o.smooth_x);
    if (version >= 1) ar& make_nvp("smooth_weight", o.smooth_weight);
    ar& make_nvp("missing", o.missing);
    ar& make_nvp("missing_method", o.missing_method);
    if (version < 2) {
        // Options of earlier versions that no longer exist.
        bool unused_switch = false;
        int unused_method = 0;
        std::string unused_text;
        ar& make_nvp("unused_switch", unused_switch);
        ar& make_nvp("unused_method", unused_method);
        ar& make_nvp("unused_text", unused_text);
        return;
    }
    ar& make_nvp("outliers", o.outliers);
    ar& make_nvp("outlier_threshold", o.outlier_threshold);
    ar& make_nvp("normalize", o.normalize);
    ar& make_nvp("normalize_offset", o.normalize_offset);
    ar& make_nvp("normalize_scale", o.normalize_scale);
    ar& make_nvp("applied_offset", o.applied_offset);
    ar& make_nvp("applied_scale", o.applied_scale);
    ar& make_nvp("condition", o.condition);
    ar& make_nvp("condition_expression", o.condition_expression);
}

}  // namespace boost::serialization
