/*
 * Turns the command line's settings into a running server. make_standard_server puts the peer
 * rules and the frame limit into the connection options, builds the standard parts from them, adds
 * the legacy data directory, and passes these with the listening options to Server::create, which
 * throws on any failure. The certificate file keeps its default.
 */
#include "server/lib/program/standard_server.hpp"

#include <string>
#include <utility>

#include "server/lib/program/server.hpp"
#include "server/lib/tls/server_connection.hpp"

namespace net {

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

std::shared_ptr<Server> make_standard_server(const Program_settings& settings, std::ostream* log) {
    Server_connection_options connections;
    connections.peers = standard_peer_settings(settings);
    connections.max_frame_bytes = settings.max_frame_bytes;
    Server_parts parts = standard_server_parts(connections);
    // Legacy connections look up client-named data files under this directory.
    parts.legacy.data_dir = settings.data_dir;
    return Server::create(standard_server_options(settings), std::move(parts), log);
}

}  // namespace net
