#pragma once
// The built program started by the start script on free ports with two cores, as an operator
// starts it, with what tests and benchmarks read of it: its ports, its resident memory and the
// processor time it uses.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/program/program_process.hpp"

namespace kx_test {

struct Started_program {
    Started_program()
        : server(folder.path, {std::string(KX_SOURCE_DIR) + "/scripts/start-server", "--port", "0", "--ssl_port",
                               "0", "--quorix_port", "0", "--cores", "2"}) {
        ports = server.listening_ports();
        if (ports.size() != 3) throw std::runtime_error("the program did not listen: " + server.err());
        trust = (folder.path / "mycert.pem").string();
    }
    // Resident memory of the program in KiB.
    long resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // Processor time the program has used, in clock ticks.
    long cpu_ticks() const {
        std::ifstream stat("/proc/" + std::to_string(server.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int k = 3; k <= 15 && fields >> field; ++k) {
            if (k == 14) utime = std::stol(field);
            if (k == 15) stime = std::stol(field);
        }
        return utime + stime;
    }
    // Waits until the program uses next to no processor time: its workers have ended.
    bool becomes_idle(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const long before = cpu_ticks();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (cpu_ticks() - before <= 5) return true;
        }
        return false;
    }

    Temporary_folder folder;
    Child server;
    std::vector<std::uint16_t> ports;
    std::string trust;
};

}  // namespace kx_test
