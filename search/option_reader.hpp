#pragma once
// Typed reads of the settings' options tree, each with a default of its own.

#include <string>

#include <boost/property_tree/ptree.hpp>

namespace evo {

namespace option_key {
inline constexpr const char* weight_expression = "target.weight_expression";
inline constexpr const char* data_mode = "target.data_mode";
inline constexpr const char* custom_split_mode = "target.data_custom_split_mode";
inline constexpr const char* custom_train_fraction = "target.data_custom_train_fraction";
inline constexpr const char* custom_validation_fraction = "target.data_custom_validation_fraction";
inline constexpr const char* custom_history_fraction = "target.data_custom_history_fraction";
inline constexpr const char* final_form_simplified = "solutions.final_form_simplified";
inline constexpr const char* expanding_simplifications = "solutions.expanding_simplifications";
}  // namespace option_key

// The value at a dotted path, or the fallback when the key is missing or does not convert.
template <class T>
T read_option(const boost::property_tree::ptree& tree, const std::string& key, const T& fallback) {
    return tree.get<T>(boost::property_tree::ptree::path_type(key, '.'), fallback);
}

inline std::string read_option(const boost::property_tree::ptree& tree, const std::string& key,
                               const char* fallback) {
    return read_option<std::string>(tree, key, std::string(fallback));
}

}  // namespace evo
