#pragma once
// What both kinds of client connection share: the connection's logger, its search coordinator,
// and how the two are stopped, silenced and ended with the connection.

#include <memory>
#include <ostream>

#include "network/logger.hpp"
#include "network/search_coordinator.hpp"
#include "server/lib/listed_connection.hpp"

namespace net {

class Coordinated_connection : public Listed_connection {
public:
    bool is_searching() const override;
    void stop_client(Disconnect_log log) override;
    void close_client() override;
    void mute_log() override;

    // The coordinator, once the connection has made one.
    const std::shared_ptr<Client>& client() const noexcept { return client_; }
    // The connection's log stream; its coordinator logs through it.
    kx::Logger& logger() noexcept { return logger_; }

protected:
    // No coordinator yet; logs to log_target (the server's logger) under the prefix "0.0.0.0"
    // until the client's address is known.
    explicit Coordinated_connection(std::ostream* log_target);
    ~Coordinated_connection() override = default;

    // The silent teardown of a connection that goes: mutes its log and its coordinator's,
    // finishes the coordinator's open peers at once, then, when close_socket() reports that it
    // closed an open socket, stops the coordinator.
    template <class Close>
    void tear_down(Close close_socket) {
        mute_log();
        if (client_ && client_->has_open_peer()) client_->close();
        if (close_socket()) stop_client(Disconnect_log::silent);
    }
    // What follows the close of the socket: the coordinator stops, and "Disconnected" is logged
    // when the socket was open.
    void socket_closed(bool was_open);
    // What a closed connection lets go of at once rather than when the server prunes it: the
    // coordinator's settings and data, and its search once the workers have ended.
    void release_client_data();

    kx::Logger logger_;
    // Declared after the logger it writes to, so that it goes first.
    std::shared_ptr<Client> client_;
};

}  // namespace net
