#pragma once
// The server the program runs: its options and connection makers from the command line's settings.

#include <memory>
#include <ostream>

#include "network/search_coordinator.hpp"
#include "server/lib/program/command_line.hpp"
#include "server/lib/program/server.hpp"

namespace net {

// The listening options the settings give: ports, switch, legacy address, "mycert.pem".
Server_options standard_server_options(const Program_settings& settings);

// The rules of every coordinator for the peers a search may be spread to.
Peer_settings standard_peer_settings(const Program_settings& settings);

// Builds the program's server from the settings, logging to log (the standard output stream).
std::shared_ptr<Server> make_standard_server(const Program_settings& settings, std::ostream* log);

}  // namespace net
