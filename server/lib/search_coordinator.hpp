#pragma once
// What a legacy connection asks of its per-client search coordinator: the local search and the
// searches it relays to peer servers, stopped, polled and silenced through one object.

#include <functional>
#include <memory>
#include <ostream>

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
};

// Makes the coordinator of one connection, logging through the connection's logger (not owned).
using Coordinator_factory = std::function<std::shared_ptr<Search_coordinator>(std::ostream* log)>;

}  // namespace net
