// Solutions handed to a running or paused search from outside: by a client, or by the server
// that relays the search to this one.

#include <limits>
#include <stdexcept>
#include <utility>

#include "search/scoring/fitness_pair.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {
// Copies of an immigrant each island gets, so that one arrives even while others are taken.
constexpr int copies_per_island = 4;
}  // namespace

bool Search_session::immigrate_text(std::string text, std::int64_t age) {
    if (!settings) return false;
    Solution solution;
    if (!solution.parse_text(text, *settings)) return false;
    immigrate(std::move(solution), age);
    return true;
}

void Search_session::immigrate(Solution solution, std::int64_t age) {
    add_immigrant(Individual<Solution>(std::move(solution), std::numeric_limits<double>::infinity(), age));
}

void Search_session::add_immigrant(Individual<Solution> immigrant) {
    if (!settings) throw std::logic_error("an immigrant needs the search's settings");
    immigrant.genome.repair_all_ops(generator, *settings);
    const Fitness_pair objectives = immigrant.genome.fitness(*settings, 0);
    front_queue.push(Front_item(immigrant, objectives.error, objectives.complexity));
    for (std::size_t island = 0; island < islands.size(); ++island)
        for (int copy = 0; copy < copies_per_island; ++copy) migration_queue.push(immigrant);
}

}  // namespace evo
