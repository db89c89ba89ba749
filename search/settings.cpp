/*
 * Builds a Settings with a fresh id, a NaN constant target and the core-count island number, and
 * checks client-sent sizes in a fixed order, returning the first failure's reason.
 */
#include "search/settings.hpp"

#include <limits>
#include <utility>

#include "search/core_count.hpp"
#include "search/uuid.hpp"

namespace evo {

// id is drawn anew on every construction, apart from the caller's given_id.
Settings::Settings(std::string name_, const boost::uuids::uuid& given_id_)
    : name(std::move(name_)),
      id(new_uuid()),
      given_id(given_id_),
      target(math::Op::constant(std::numeric_limits<double>::quiet_NaN())),
      island_count(effective_core_count()) {}

std::string validate_client_sizes(const Settings& s) {
    // For example, solution_ops 0 returns "solution_ops 0 is outside 1 .. 10000".
    if (s.solution_ops < 1 || s.solution_ops > max_solution_ops)
        return "solution_ops " + std::to_string(s.solution_ops) + " is outside 1 .. " +
               std::to_string(max_solution_ops);
    if (s.predictor_samples < 0 || s.predictor_samples > max_predictor_samples)
        return "predictor_samples " + std::to_string(s.predictor_samples) + " is outside 0 .. " +
               std::to_string(max_predictor_samples);
    // island_count has no upper limit here, and zero passes.
    if (s.island_count < 0) return "island_count " + std::to_string(s.island_count) + " is negative";
    return std::string();
}

}  // namespace evo
