#pragma once
// The program's command line: ports, core count, idle shutdown and the settings of the peers, the
// legacy port and the frames, with the help and version texts.

#include <cstdint>
#include <ostream>
#include <string>

#include "network/frame_codec.hpp"
#include "network/host_list.hpp"
#include "server/lib/program/server.hpp"

namespace net {

// What the command line sets; every field starts at the program's default.
struct Program_settings {
    Idle_shutdown shutdown_when_idle = Idle_shutdown::off;  // `shutdown`: end and halt when idle
    std::uint16_t port = 80;                                // `port`: first TLS port
    std::uint16_t ssl_port = 443;                           // `ssl_port`: second TLS port
    std::uint16_t quorix_port = 22112;                      // `quorix_port`: legacy port
    std::int32_t cores_override = 0;                        // `cores`: 0 when absent
    Host_list allowed_peers;                                // `allowed_peers`: the peers a search may use
    std::string peer_trust = "mycert.pem";                  // `peer_trust`: PEM file peers are checked against
    std::string quorix_address = "127.0.0.1";               // `quorix_address`: the legacy port's address
    std::string data_dir;                                   // `data_dir`: empty for the working directory
    std::uint32_t max_frame_bytes = default_max_frame_bytes;  // `max_frame_bytes`: largest payload
};

// Whether the program goes on to run the server after its command line.
enum class Command_line_action { run, exit };

// What reading the command line came to.
struct Command_line_result {
    Command_line_action action = Command_line_action::run;  // run, or exit with exit_code
    int exit_code = 0;                                      // 0 after help or version, 1 after an error
    Program_settings settings;                              // the settings to run with
};

// The banner line, with its line end.
extern const char program_banner[];

// Reads the arguments after the program name. Help, version and errors are written to err and
// end in Command_line_action::exit.
Command_line_result read_command_line(int argc, const char* const argv[], std::ostream& err);

}  // namespace net
