// The legacy search options in XML, with the members that only class version 1 carries.

#include <boost/serialization/version.hpp>

#include "archive/collections.hpp"
#include "archive/legacy_archive.hpp"
#include "archive/text_io.hpp"

// Version 1 added the delay, history and implicit-variable limits.
BOOST_CLASS_VERSION(quorix::search_options, 1)

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, quorix::search_options& o, const unsigned int version) {
    // A read replaces the whole record, so that nothing of an earlier one survives.
    if constexpr (Archive::is_loading::value) o = quorix::search_options("0=f(0)");
    ar& make_nvp("search_relationship_", o.search_relationship_);
    ar& make_nvp("building_blocks_", o.building_blocks_);
    ar& make_nvp("normalize_fitness_by_", o.normalize_fitness_by_);
    ar& make_nvp("fitness_metric_", o.fitness_metric_);
    ar& make_nvp("solution_population_size_", o.solution_population_size_);
    ar& make_nvp("predictor_population_size_", o.predictor_population_size_);
    ar& make_nvp("trainer_population_size_", o.trainer_population_size_);
    ar& make_nvp("solution_crossover_probability_", o.solution_crossover_probability_);
    ar& make_nvp("solution_mutation_probability_", o.solution_mutation_probability_);
    ar& make_nvp("predictor_crossover_probability_", o.predictor_crossover_probability_);
    ar& make_nvp("predictor_mutation_probability_", o.predictor_mutation_probability_);
    ar& make_nvp("implicit_derivative_dependencies_", o.implicit_derivative_dependencies_);
    if (version >= 1) {
        ar& make_nvp("max_delays_per_variable_", o.max_delays_per_variable_);
        ar& make_nvp("max_history_fraction_", o.max_history_fraction_);
        ar& make_nvp("min_implicit_variables_used_", o.min_implicit_variables_used_);
    }
}

}  // namespace boost::serialization

namespace archive {

std::string to_xml(const quorix::search_options& options) { return write_xml_record(options, "search_options"); }

void from_xml(const std::string& text, quorix::search_options& options) { read_xml_record(text, options); }

}  // namespace archive
