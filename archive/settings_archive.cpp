/*
 * Serializes the settings record field by field and reads one from outside in stages. First the
 * raw archive goes into a fresh record, then check_received looks for a reason to refuse it, then
 * its data is prepared. Only after all of that is it moved into the caller's record.
 * check_received returns the first reason it finds, with the data set's own validation last.
 */
#include "archive/settings_archive.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <boost/uuid/uuid_serialize.hpp>

#include "archive/data_set_archive.hpp"
#include "archive/expression_archive.hpp"
#include "archive/options_archive.hpp"
#include "archive/property_tree_archive.hpp"
#include "archive/text_io.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, evo::Settings& s, const unsigned int) {
    ar& make_nvp("name", s.name);
    ar& make_nvp("id", s.id);
    ar& make_nvp("given_id", s.given_id);
    ar& make_nvp("options", s.options);
    ar& make_nvp("variable_options", s.variable_options);
    ar& make_nvp("function_options", s.function_options);
    ar& make_nvp("text_table", s.text_table);
    ar& make_nvp("target", s.target);
    ar& make_nvp("metric", s.metric);
    ar& make_nvp("raw_data", s.raw_data);
    ar& make_nvp("context", s.context);
    // The metric travels twice; the second one read is kept.
    ar& make_nvp("metric", s.metric);
    ar& make_nvp("solution_ops", s.solution_ops);
    ar& make_nvp("predictor_samples", s.predictor_samples);
    ar& make_nvp("island_count", s.island_count);
    // Evaluations travel through a plain int64 copy taken from value(). On saving, the copy
    // carries the current count; on loading, it is written back afterwards.
    std::int64_t evaluations = s.evaluations.value();
    ar& make_nvp("evaluations", evaluations);
    if constexpr (Archive::is_loading::value) s.evaluations = evaluations;
}

}  // namespace boost::serialization

namespace archive {

namespace {

// Metric ids 0 .. 15 are accepted; 16 or more, or a negative id, is refused.
constexpr int metric_count = 16;
constexpr int missing_method_count = 9;

}  // namespace

std::string check_received(const evo::Settings& s) {
    std::string reason = evo::validate_client_sizes(s);
    if (!reason.empty()) return reason;
    if (s.metric < 0 || s.metric >= metric_count) return "metric id " + std::to_string(s.metric) + " is unknown";
    for (const auto& o : s.variable_options)
        if (o.missing_method < 0 || o.missing_method >= missing_method_count)
            return "missing-value method " + std::to_string(o.missing_method) + " is unknown";
    const auto& c = s.context;
    // The count is bounded before the size comparison, so a negative count never reaches the
    // size_t cast below.
    if (c.equation_count < 0 || c.equation_count > evo::max_equation_count)
        return "equation count " + std::to_string(c.equation_count) + " is outside 0 .. " +
               std::to_string(evo::max_equation_count);
    if (c.equation_contexts.size() != static_cast<std::size_t>(c.equation_count))
        return "equation count " + std::to_string(c.equation_count) + " does not match the " +
               std::to_string(c.equation_contexts.size()) + " equation contexts";
    if (s.raw_data.series.empty()) return "the data set has no series";
    // Series with zero rows in total are refused here, before validate_data sees them.
    if (s.raw_data.total_rows() < 1) return "the data set has no rows";
    return math::validate_data(s.raw_data);
}

std::string to_text(const evo::Settings& settings) { return write_text_items(settings); }

void from_text(const std::string& text, evo::Settings& settings) {
    evo::Settings read;
    read_text_items(text, read);
    const std::string reason = check_received(read);
    if (!reason.empty()) throw Archive_error("settings refused: " + reason);
    // Preparing the data may throw ordinary exceptions, which guarded_read turns into
    // Archive_error. Settings is still untouched then, because the move comes last.
    guarded_read([&] { read.prepare_data(evo::Cleaning::run); });
    settings = std::move(read);
}

}  // namespace archive
