/*
 * Adapts the shared Client to the Search_coordinator interface, with most calls forwarded
 * unchanged. Two calls convert: settings() rewraps the Client's settings pointer as a
 * std::shared_ptr, and random_individuals fills in for a missing session.
 */
#include "server/lib/client_coordinator.hpp"

#include <utility>

#include "search/session/search_session.hpp"

namespace net {

Client_coordinator::Client_coordinator(std::ostream* log_target, Peer_settings peers)
    : client_(std::make_shared<Client>(log_target, std::move(peers))) {}

std::shared_ptr<const evo::Settings> Client_coordinator::settings() const {
    Client::Settings_ptr held = client_->settings;
    if (!held) return nullptr;
    // The record stays alive as long as either handle does.
    const evo::Settings* record = held.get();
    // The empty deleter owns a copy of the Client's pointer, so the returned handle never deletes
    // the record and only extends the life of that copy.
    return std::shared_ptr<const evo::Settings>(record, [held = std::move(held)](const evo::Settings*) {});
}

std::vector<evo::Individual<evo::Solution>> Client_coordinator::random_individuals(std::size_t count) {
    // With no session there is nothing to draw from, so count default-constructed individuals are
    // returned and the caller still gets the size it asked for.
    if (!client_->session) return std::vector<evo::Individual<evo::Solution>>(count);
    return client_->session->random_individuals(count);
}

Coordinator_factory client_coordinator_factory(Peer_settings peers) {
    // The peer rules are copied into the factory once, then copied again into each coordinator it
    // makes; each call builds a new Client that logs to the given stream.
    return [peers = std::move(peers)](std::ostream* log) -> std::shared_ptr<Search_coordinator> {
        return std::make_shared<Client_coordinator>(log, peers);
    };
}

}  // namespace net
