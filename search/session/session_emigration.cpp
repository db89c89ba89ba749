// Members of a search handed out to a client: copies drawn from the first island while its worker
// is between two steps, so that no copy sees a population half changed.

#include <memory>
#include <mutex>

#include "search/session/search_session.hpp"

namespace evo {

namespace {

// Counts the draw as an ending batch until it leaves, however it leaves.
template <class End>
struct Batch_end {
    End end;
    ~Batch_end() { end(); }
};
template <class End>
Batch_end(End) -> Batch_end<End>;

}  // namespace

std::vector<Individual<Solution>> Search_session::random_individuals(std::size_t count) {
    std::vector<Individual<Solution>> drawn(count);
    std::shared_ptr<Island_worker> worker;
    {
        // The session's mutex is held only to look: waiting for the step under it would hold up
        // a stop on the driving thread for a whole step. Once counted as a batch, the islands and
        // the generator stay as they are, since every change to them stops first and a stop
        // waits for the batches.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (islands.empty()) return drawn;
        if (!threads.empty()) worker = threads.front();
        std::lock_guard<std::mutex> ending(ending_mutex_);
        ++ending_batches_;
    }
    Batch_end leave{[this] { end_batch(); }};
    // The worker's step lock keeps its island's members still while they are copied; the record
    // is held here, so a stop_then that hands it to a joiner meanwhile does not free it.
    std::unique_lock<std::mutex> step;
    if (worker) step = std::unique_lock<std::mutex>(worker->step_mutex);
    const std::vector<Individual<Solution>>& members = islands.front().solutions.members;
    if (members.empty()) return drawn;
    for (Individual<Solution>& out : drawn) out = members[generator.next() % members.size()];
    return drawn;
}

Individual<Solution> Search_session::random_individual() { return std::move(random_individuals(1).front()); }

}  // namespace evo
