#pragma once
// The program's entry: the command line, then the server run in a restart loop on the main thread
// until the idle shutdown, too many failures or a stop signal, then the way out.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "server/lib/program/command_line.hpp"
#include "server/lib/program/command_runner.hpp"
#include "server/lib/program/server.hpp"

namespace net {

// Builds the server of one pass of the restart loop, logging to the target.
using Server_factory = std::function<std::shared_ptr<Server>(const Program_settings& settings, std::ostream* log)>;

// What the program runs with; tests replace every part.
struct Program_environment {
    std::ostream* err = nullptr;                                  // command-line and restart texts
    std::ostream* log = nullptr;                                  // the server's log
    std::function<std::chrono::system_clock::time_point()> now;  // wall clock of the error limit
    std::function<void(std::chrono::milliseconds)> sleep;         // the pause between passes
    Server_factory make_server;                                   // the server of each pass
    Command_runner* runner = nullptr;                             // runs "halt -f" on the way out
};

// The process's own streams, clock, sleep and runner, with the given server factory.
Program_environment standard_environment(Server_factory make_server);

// Reads the command line and runs the restart loop; returns the exit code: 0 after help or
// version, 1 after a command-line error, 1 on the way out of the loop and 0 after SIGTERM or
// SIGINT, which stop listening, end every connection with its searches and peers, and run no
// system command. A second signal ends the process at once.
int program_main(int argc, const char* const argv[], const Program_environment& environment);

}  // namespace net
