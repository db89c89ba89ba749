#include "server/lib/program_entry.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <thread>

#include "network/event_loop.hpp"
#include "search/core_count.hpp"
#include "server/lib/server_shutdown_exception.hpp"

namespace net {

namespace {

// More failures than this, once the program has run longer than the grace time, end it.
constexpr int error_limit = 100;
constexpr std::chrono::microseconds error_grace{3'300'000'000};
constexpr std::chrono::milliseconds retry_pause{1000};

}  // namespace

Program_environment standard_environment(Server_factory make_server) {
    static Exec_runner runner;
    Program_environment environment;
    environment.err = &std::cerr;
    environment.log = &std::cout;
    environment.now = [] { return std::chrono::system_clock::now(); };
    environment.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    environment.make_server = std::move(make_server);
    environment.runner = &runner;
    return environment;
}

int program_main(int argc, const char* const argv[], const Program_environment& environment) {
    std::ostream& err = *environment.err;
    // A client that goes away mid-write must fail that write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const Command_line_result command_line = read_command_line(argc, argv, err);
    if (command_line.action == Command_line_action::exit) return command_line.exit_code;
    const Program_settings& settings = command_line.settings;
    if (settings.cores_override != 0) evo::core_count = settings.cores_override;

    auto& loop = io_service_instance();
    const auto start = std::chrono::floor<std::chrono::seconds>(environment.now());
    int errors = 0;
    for (;;) {
        try {
            // A loop that ran out of work, or was left by an exception, must be restarted to run.
            loop.restart();
            const std::shared_ptr<Server> server = environment.make_server(settings, environment.log);
            loop.run();
        } catch (const server_shutdown_exception&) {
            break;
        } catch (const std::exception& e) {
            ++errors;
            err << "Exception: " << e.what() << "\n";
        } catch (...) {
            ++errors;
            err << "Unknown exception\n";
        }
        if (errors > error_limit && environment.now() - start > error_grace) {
            err << "Too many errors, terminating instance\n";
            break;
        }
        environment.sleep(retry_pause);
        err << "Retrying...\n";
    }

    err << "Server exiting\n";
    if (settings.shutdown_when_idle == Idle_shutdown::on) environment.runner->run({"halt", "-f"});
    loop.stop();
    err << "\n";
    return 1;
}

}  // namespace net
