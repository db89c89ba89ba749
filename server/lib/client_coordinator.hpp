#pragma once
// The search coordinator as a legacy connection sees it: the one coordinator class, reached
// through the legacy connection's interface.

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "network/search_coordinator.hpp"
#include "server/lib/search_coordinator.hpp"

namespace net {

class Client_coordinator : public Search_coordinator {
public:
    // A coordinator logging to log_target (not owned), with the server's peer rules.
    Client_coordinator(std::ostream* log_target, Peer_settings peers);

    void disconnect() override { client_->disconnect(); }
    void close() override { client_->close(); }
    bool is_searching() const override { return client_->is_searching(); }
    bool has_open_peer() const override { return client_->has_open_peer(); }
    void mute_log() override { client_->mute_log(); }
    void get_progress(evo::Search_progress& progress) override { progress = client_->get_progress(); }
    std::shared_ptr<const evo::Settings> settings() const override;
    void set_settings(boost::shared_ptr<const evo::Settings> settings) override {
        client_->set_settings(std::move(settings));
    }
    void start_search_from_text(const std::string& hosts, int groups, Local_search local, int offset,
                                int stride) override {
        client_->start_search_from_text(hosts, groups, local, offset, stride);
    }
    void start_search_from_text_then(const std::string& hosts, int groups, Local_search local, int offset, int stride,
                                     Client::Continuation then) override {
        client_->start_search_from_text_then(hosts, groups, local, offset, stride, std::move(then));
    }
    void pause() override { client_->pause(); }
    void end_search() override { client_->end_search(); }
    void immigrate(const evo::Solution& solution, std::int64_t age) override { client_->immigrate(solution, age); }
    std::vector<evo::Individual<evo::Solution>> random_individuals(std::size_t count) override;

    // The coordinator itself, for the commands that start and steer a search.
    Client& client() noexcept { return *client_; }

private:
    std::shared_ptr<Client> client_;
};

// Makes a legacy connection's coordinator with these peer rules.
Coordinator_factory client_coordinator_factory(Peer_settings peers = Peer_settings());

}  // namespace net
