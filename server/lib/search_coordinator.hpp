#pragma once
// What a legacy connection asks of its per-client search coordinator: the local search and the
// searches it relays to peer servers, stopped, polled and silenced through one object.

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "network/search_coordinator.hpp"
#include "search/session/search_progress.hpp"

namespace evo {
class Settings;
}

namespace net {

class Search_coordinator {
public:
    virtual ~Search_coordinator() = default;

    // Stops the search locally and on every peer without waiting.
    virtual void disconnect() = 0;
    // Disconnects, lets the local workers go unjoined and finishes every peer connection at once.
    virtual void close() = 0;
    // Whether a search runs, locally or on a peer.
    virtual bool is_searching() const = 0;
    // Whether a connection to a peer server is open.
    virtual bool has_open_peer() const = 0;
    // Silences its logger and its peer connections' for good.
    virtual void mute_log() = 0;
    // Fills progress with the counters and front of the whole search.
    virtual void get_progress(evo::Search_progress& progress) = 0;
    // The settings the next or current search runs with; empty until set.
    virtual std::shared_ptr<const evo::Settings> settings() const = 0;
    // Replaces the settings the next search starts with; a running search keeps its own.
    virtual void set_settings(boost::shared_ptr<const evo::Settings> settings) = 0;
    // Starts a new search over the hosts of the text (and here, with Local_search::run) in place
    // of the last one; throws Search_refused, or the host list's parse error, when it cannot.
    virtual void start_search_from_text(const std::string& hosts, int groups, Local_search local, int offset,
                                        int stride) = 0;
    // The same without waiting on the event loop for the last search's workers: refusals throw at
    // once; then runs once the new search has started, with the exception that stopped it if any;
    // a disconnect or close meanwhile drops then. By default the form above, then then at once.
    virtual void start_search_from_text_then(const std::string& hosts, int groups, Local_search local, int offset,
                                             int stride, Client::Continuation then) {
        start_search_from_text(hosts, groups, local, offset, stride);
        then(nullptr);
    }
    // Asks the search to pause everywhere; waits for nothing.
    virtual void pause() = 0;
    // Asks the search to end everywhere; waits for nothing.
    virtual void end_search() = 0;
    // Hands the solution with its age to the local search and to every peer; needs settings.
    virtual void immigrate(const evo::Solution& solution, std::int64_t age) = 0;
    // count members drawn at random from the local search's first island; empty individuals
    // while there is no local search or it has no member yet.
    virtual std::vector<evo::Individual<evo::Solution>> random_individuals(std::size_t count) = 0;
};

// Makes the coordinator of one connection, logging through the connection's logger (not owned).
using Coordinator_factory = std::function<std::shared_ptr<Search_coordinator>(std::ostream* log)>;

}  // namespace net
