// Members of a search handed out to a client: copies drawn from the first island while its worker
// is between two steps, so that no copy sees a population half changed.

#include <mutex>

#include "search/session/search_session.hpp"

namespace evo {

std::vector<Individual<Solution>> Search_session::random_individuals(std::size_t count) {
    std::vector<Individual<Solution>> drawn(count);
    // The session's mutex keeps the islands and the workers as they are; the worker's step lock
    // keeps its island's members still while they are copied.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (islands.empty()) return drawn;
    std::unique_lock<std::mutex> step;
    if (!threads.empty()) step = std::unique_lock<std::mutex>(threads.front()->step_mutex);
    const std::vector<Individual<Solution>>& members = islands.front().solutions.members;
    if (members.empty()) return drawn;
    for (Individual<Solution>& out : drawn) out = members[generator.next() % members.size()];
    return drawn;
}

Individual<Solution> Search_session::random_individual() { return std::move(random_individuals(1).front()); }

}  // namespace evo
