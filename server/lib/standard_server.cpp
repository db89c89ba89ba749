/*
 * Builds the standard server from the program settings. The settings are split into server options
 * and peer settings. The server is then created with parts whose TLS connections only complete the
 * handshake and close, and whose legacy clients get a coordinator that never searches. The two
 * option helpers copy fields straight across and keep no state.
 */
#include "server/lib/standard_server.hpp"

#include <string>
#include <utility>

#include "network/connection.hpp"
#include "network/logger.hpp"
#include "server/lib/search_coordinator.hpp"

namespace net {

namespace {

// The connection of the TLS ports until the framed command set is built: it completes the TLS
// handshake, so that clients can check the certificate, and then closes.
class Handshake_only_connection : public Connection<Handshake_only_connection>, public Listed_connection {
public:
    Handshake_only_connection(boost::asio::ssl::context& tls, std::ostream* log)
        : Connection(tls, log), logger_(log, "0.0.0.0") {}
    // The logger is muted first, so that teardown writes nothing through it.
    ~Handshake_only_connection() override { logger_.mute(); }

    Socket& socket() override { return stream().lowest_layer(); }
    void start() override {
        // The stream is closed as soon as the handshake completes. A true result from close_stream
        // logs "Disconnected"; a false one stays silent.
        start_handshake(Tls_role::server, [this] { stop_client(close_stream() ? Disconnect_log::log : Disconnect_log::silent); });
    }
    bool is_open() const override { return Connection::is_open(); }
    // Reports no search, because this connection never runs one.
    bool is_searching() const override { return false; }
    // Only logging is done here, since there is no client state to stop.
    void stop_client(Disconnect_log log) override {
        if (log == Disconnect_log::log) kx::Log_statement(logger_) << "Disconnected" << std::endl;
    }
    // Does nothing, because start already closes the stream.
    void close_client() override {}
    void mute_log() override { logger_.mute(); }
    // The transport's error hook.
    void transport_failed(bool was_open) { stop_client(was_open ? Disconnect_log::log : Disconnect_log::silent); }

private:
    kx::Logger logger_;
};

// The coordinator of a legacy client until the search coordinator is built: it never searches.
class Searchless_coordinator : public Search_coordinator {
public:
    // Every hook here is empty and every query answers false or null, so a legacy client can be
    // served but never searches.
    void disconnect() override {}
    void close() override {}
    bool is_searching() const override { return false; }
    bool has_open_peer() const override { return false; }
    void mute_log() override {}
    void get_progress(evo::Search_progress&) override {}
    std::shared_ptr<const evo::Settings> settings() const override { return nullptr; }
};

}  // namespace

// Copies the five server fields as they are; nothing is checked or defaulted here.
Server_options standard_server_options(const Program_settings& settings) {
    Server_options options;
    options.shutdown_when_idle = settings.shutdown_when_idle;
    options.port = settings.port;
    options.ssl_port = settings.ssl_port;
    options.quorix_port = settings.quorix_port;
    options.quorix_address = settings.quorix_address;
    return options;
}

Peer_settings standard_peer_settings(const Program_settings& settings) {
    Peer_settings peers;
    peers.allowed_peers = settings.allowed_peers;
    peers.peer_trust = settings.peer_trust;
    return peers;
}

// Each TLS accept gets a new Handshake_only_connection and each legacy client a new
// Searchless_coordinator. The log stream passed to the coordinator factory is ignored, and the
// legacy frame limit comes from the settings.
std::shared_ptr<Server> make_standard_server(const Program_settings& settings, std::ostream* log) {
    Server_parts parts;
    parts.make_tls_connection = [](boost::asio::ssl::context& tls, std::ostream* target) {
        return std::make_shared<Handshake_only_connection>(tls, target);
    };
    parts.legacy.make_coordinator = [](std::ostream*) { return std::make_shared<Searchless_coordinator>(); };
    parts.legacy.max_frame_bytes = settings.max_frame_bytes;
    return Server::create(standard_server_options(settings), std::move(parts), log);
}

}  // namespace net
