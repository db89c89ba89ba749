#pragma once
// Archive form of key trees: the children as (key, subtree) pairs, then the node's own text.
// Included only by translation units that instantiate archives of records holding them.

#include <cstdint>

#include <boost/property_tree/ptree.hpp>

#include "archive/collections.hpp"
#include "archive/reader_bounds.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, boost::property_tree::ptree& tree, const unsigned int) {
    const ::archive::Nesting_guard<Archive> guard(ar, ::archive::Nesting::property_tree);
    using Child = boost::property_tree::ptree::value_type;
    if constexpr (Archive::is_saving::value) {
        ::archive::save_items(ar, tree);
    } else {
        std::int64_t count = 0;
        ar >> make_nvp("count", count);
        ar.check_count(count, ::archive::min_item_chars, "item count");
        unsigned int item_version = 0;
        ar >> make_nvp("item_version", item_version);
        tree.clear();
        for (std::int64_t i = 0; i < count; ++i) {
            Child child;
            ar >> make_nvp("item", child);
            // Swapped in rather than copied, so that a deep tree is not copied once per level.
            tree.push_back(Child(child.first, boost::property_tree::ptree()))->second.swap(child.second);
        }
    }
    ar& make_nvp("data", tree.data());
}

}  // namespace boost::serialization
