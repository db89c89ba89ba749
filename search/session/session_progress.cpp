// The figures of a search's progress report: the mean generation of its islands, the settings'
// evaluation counter and how many workers are in use.

#include <algorithm>
#include <cstdint>

#include "search/core_count.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"

namespace evo {

Search_progress Search_session::get_progress() {
    std::int64_t generation_sum = 0;
    for (const Coevolution_system& island : islands) generation_sum += island.solutions.generation;
    progress.generations = islands.empty() ? 0 : generation_sum / static_cast<std::int64_t>(islands.size());
    progress.evaluations = settings ? settings->evaluations.value() : 0;

    bool active = running || linear_fitting.running.load();
    for (std::size_t i = 0; !active && i < threads.size(); ++i) active = threads[i]->is_running();
    progress.active_threads =
        active ? std::min(static_cast<int>(threads.size()), effective_core_count()) : 0;
    return progress;
}

}  // namespace evo
