#pragma once
// The listening side of the program: the TLS context, the acceptors of the two TLS ports and the
// legacy port, and the lists of the connections they accepted.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "network/logger.hpp"
#include "server/lib/program/idle_clock.hpp"
#include "server/lib/listed_connection.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "server/lib/tls/server_connection.hpp"

namespace net {

// Whether the server ends itself, and halts the machine, once no client is searching.
enum class Idle_shutdown { off, on };

// Which TLS acceptors a start arms.
enum class Tls_ports { port, ssl_port, both };

// How a server listens.
struct Server_options {
    Idle_shutdown shutdown_when_idle = Idle_shutdown::off;  // the `shutdown` switch
    std::uint16_t port = 80;                                // first TLS port
    std::uint16_t ssl_port = 443;                           // second TLS port
    std::uint16_t quorix_port = 22112;                      // legacy port, plain TCP
    std::string quorix_address = "127.0.0.1";               // the legacy port's address: local unless exposed
    std::string certificate_file = "mycert.pem";            // certificate and private key, PEM
};

// What the server builds its connections from; by default the framed protocol's connection and
// the search coordinator, with no peer allowed.
struct Server_parts {
    Tls_connection_factory make_tls_connection = server_connection_factory();  // the connection of either TLS port
    Quorix_connection_parts legacy;  // what each legacy connection is made with
};

// The standard parts with these connection options; both ports' coordinators follow its peer rules.
Server_parts standard_server_parts(const Server_connection_options& options);

class Server : public std::enable_shared_from_this<Server> {
    struct Passkey {};

public:
    // Builds the server: acceptors bound and listening, certificate and key loaded, the banner
    // logged and the accept starts posted to the event loop. Throws on any failure, before
    // anything is logged when a port cannot be bound.
    static std::shared_ptr<Server> create(const Server_options& options, Server_parts parts, std::ostream* log_target);
    Server(Passkey, const Server_options& options, Server_parts parts, std::ostream* log_target);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Silent teardown: mutes and closes every connection; their searches end on their joiners.
    ~Server();

    // Arms one accept on each TLS acceptor named; nothing once stopping.
    void start_accept(Tls_ports ports);
    // Arms one accept on the legacy acceptor; nothing once stopping.
    void start_accept_legacy();
    // Stops for good and closes the three listening sockets, so that no client is accepted
    // while the connections are being ended.
    void stop_listening();
    // Drops the connections that are neither open nor searching.
    void prune_connections();
    // Whether a connection of either list is open or searching.
    bool has_live_connections() const;
    // Stops for good: closes every open connection, ends every coordinator without waiting for
    // its local workers, and drops every connection.
    void disconnect_all();
    // Silences the server's logger and every connection's.
    void mute_connections();
    // The hourly idle check: logs how many clients are connected and searching; with the shutdown
    // switch and none, throws server_shutdown_exception out of the event loop; otherwise waits
    // for the next expiry, an hour after this one.
    void handle_idle_timer();

    // Connections listed now, both lists together.
    std::size_t connection_count() const;

private:
    enum Listener { tls_port, tls_ssl_port, legacy_port, listener_count };

    void arm(Listener listener);
    void pause_accepting(Listener listener, const boost::system::error_code& error);
    void wait_idle_timer();
    // The end of an accept on the TLS port, the TLS port for secure sockets and the legacy port.
    void handle_accept(const std::shared_ptr<Listed_connection>& connection, const boost::system::error_code& error);
    void handle_accept_ssl(const std::shared_ptr<Listed_connection>& connection,
                           const boost::system::error_code& error);
    void handle_accept_legacy(const std::shared_ptr<Listed_connection>& connection,
                              const boost::system::error_code& error);
    // What the three accept handlers share: list and start the client, or log the failure, then
    // arm the listener again.
    void accept_completed(Listener listener, const std::shared_ptr<Listed_connection>& connection,
                          const boost::system::error_code& error);
    std::vector<std::shared_ptr<Listed_connection>>& list_of(Listener listener);

    boost::asio::ssl::context ssl_context_;
    std::array<boost::asio::ip::tcp::acceptor, listener_count> acceptors_;
    Idle_timer idle_timer_;
    bool shutdown_when_idle_;
    std::vector<std::shared_ptr<Listed_connection>> connections_;
    std::vector<std::shared_ptr<Listed_connection>> legacy_connections_;
    bool stopping_ = false;
    kx::Logger logger_;
    // The connection each acceptor is accepting into, muted with the listed ones at teardown.
    std::array<std::shared_ptr<Listed_connection>, listener_count> pending_;
    Tls_connection_factory make_tls_connection_;
    std::shared_ptr<const Quorix_connection_parts> legacy_parts_;
    // While an acceptor lacks descriptors or memory it waits before accepting again; a zero
    // pause means it accepts at once.
    std::array<boost::asio::steady_timer, listener_count> accept_pause_timers_;
    std::array<std::chrono::milliseconds, listener_count> accept_pause_{};
};

}  // namespace net
