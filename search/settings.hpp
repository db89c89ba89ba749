#pragma once
// The complete description of one search: identity, keyed options, per-variable and
// per-equation options, target expression, data as received and prepared, evaluation context,
// metric, sizes and an evaluation counter. Member order is the archive order.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "search/evaluation_count.hpp"
#include "search/options.hpp"

namespace evo {

class String_table;

// Equation indices a target may call: 0 .. max_equation_count - 1.
inline constexpr int max_equation_count = 1000;

// Whether data preparation runs its cleaning steps: outlier removal, row conditions, filling of
// missing values and smoothing. Copying, weights, normalisation and the row split always run.
enum class Cleaning { run, skip };

// Whether the row split keeps every row in order in both sets: when the operators need it
// (the target or an equation uses a delay-type operator), or always.
enum class Row_order { as_needed, kept };

// Whether a change to what data preparation reads prepares the data at once, or leaves that to
// the caller, who prepares once after making several changes.
enum class Preparation { now, deferred };

class Settings {
public:
    std::string name;
    boost::uuids::uuid id;
    boost::uuids::uuid given_id;
    boost::property_tree::ptree options;
    std::vector<Variable_options> variable_options;
    std::vector<Function_options> function_options;
    std::vector<std::vector<std::string>> text_table;  // carried, copied and archived only
    math::Expression target;
    math::Data_set raw_data;         // the only data set the archive carries
    math::Data_set working_data;     // prepared from raw_data
    math::Data_set training_data;    // training rows of working_data
    math::Data_set validation_data;  // validation rows of working_data
    math::Context context;
    std::int32_t metric = 0;
    std::int32_t solution_ops = 32;
    std::int32_t predictor_samples = 32;
    std::int32_t island_count;
    // Added to by every island's scoring at once, through settings that are otherwise shared
    // read-only; each worker adds on a cache line of its own, and reads sum the lines.
    mutable Evaluation_count evaluations;

    // A fresh id, an empty tree, lists and data, a NaN target and the island count by the
    // core-count rule.
    explicit Settings(std::string name = std::string(), const boost::uuids::uuid& given_id = boost::uuids::uuid{});

    // Installs a target, sizes the equations' contexts and options from the equation calls in
    // it, names each equation's argument slots, then applies the function options. A target
    // calling an equation index of max_equation_count or more is refused and changes nothing.
    // Returns an empty string, or the reason of a refusal.
    // With Preparation::deferred a target that calls an equation leaves the data to the caller.
    std::string set_target(math::Expression new_target, Preparation preparation = Preparation::now);
    // True when the target calls an equation of index 0 or more: installing it then sizes the
    // equations and applies the function options.
    bool target_calls_equations() const noexcept;
    // Rebuilds every equation context's allowed operators and weights from function_options,
    // then prepares the data unless deferred.
    void apply_function_options(Preparation preparation = Preparation::now);
    // Replaces the variables and raw data by those of a text table; the data are not prepared.
    void load_table(const String_table& table);
    // Replaces the variables and raw data by those of a text table, then prepares the data.
    void set_data_from_table(const String_table& table, Cleaning cleaning);
    // Derives working, training and validation data from raw_data: outliers, row conditions,
    // missing values, weights, normalisation, smoothing and the split, in the given row order.
    void prepare_data(Cleaning cleaning, Row_order order = Row_order::as_needed);

    // Fills training_data and validation_data from working_data and sets the history rows and
    // column count of every context; the generator is seeded by `seed`. `sorted`, when given,
    // must describe working_data's values as they are; the statistics are then taken from it.
    void split_rows(Row_order order, math::Row_split::Seed seed, const math::Column_order* sorted = nullptr);
    // True when the target holds a delay-type node or an equation context allows one.
    bool uses_delay_ops() const noexcept;
    // Equation i's context, or nullptr when the settings have none for it.
    const math::Context* find_equation_context(int i) const noexcept {
        const auto& contexts = context.equation_contexts;
        if (i < 0 || static_cast<std::size_t>(i) >= contexts.size()) return nullptr;
        return &contexts[static_cast<std::size_t>(i)];
    }

    // ---- search copy ----

    // Removes every data variable that the target does not use and whose name is not protected,
    // from the series, the context and the variable options, and renumbers the target's
    // variables; true when a variable was removed. Statistics are left to the caller.
    bool prune_unused_variables(math::Expression& target, std::vector<math::Data_series>& series);
    // Replaces sub-expressions of node (post-order) by variables of new data columns named
    // "(" + text + ")", reusing a variable of that name; derivative nodes become columns of
    // spline derivatives. With derivatives_only only derivative nodes get new columns. Nothing
    // that holds an equation call becomes a column. True when node or a node below changed.
    bool derive_target_columns(math::Expression& node, math::Data_set& data, bool derivatives_only);
    // The prepared copy a search runs on: derived columns, pruned variables, its prepared data as
    // raw data, default variable options and no weight expression. This record is only read.
    boost::shared_ptr<Settings> make_search_copy() const;
};

// Largest values of the sizes a client may ask for; beyond them a search would exhaust memory.
inline constexpr std::int32_t max_solution_ops = 10000;
inline constexpr std::int32_t max_predictor_samples = 1000000;

// Checks the sizes a client sent (solution_ops, predictor_samples, island_count) before a
// search may use them: an empty string when usable, otherwise the reason.
std::string validate_client_sizes(const Settings& settings);

}  // namespace evo
