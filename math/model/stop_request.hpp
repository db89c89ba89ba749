#pragma once
// A worker's stop request as the long loops of its work see it, and the exception by which a
// loop that sees it abandons the work in hand.

#include <atomic>

namespace math {

// Set by the owner of a worker to end its work early; the work only reads it, with no ordering
// against other data, so a look costs one plain load.
using Stop_request = std::atomic<bool>;

// Thrown out of a worker's work once its stop request is seen. It is not a std::exception, so
// that no handler of ordinary failures on the way takes it for one; the worker's own loop
// catches it and ends.
struct Work_abandoned {};

// Whether a request is given and set.
inline bool stop_requested(const Stop_request* stop) noexcept {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Throws Work_abandoned when a request is given and set.
inline void abandon_if_stopped(const Stop_request* stop) {
    if (stop_requested(stop)) throw Work_abandoned{};
}

}  // namespace math

namespace evo {

// The search's workers use the same request.
using math::abandon_if_stopped;
using math::Stop_request;
using math::stop_requested;
using math::Work_abandoned;

}  // namespace evo
