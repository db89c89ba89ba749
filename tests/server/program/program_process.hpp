#pragma once
// The built program run as a separate process, as a user runs it: a private folder and a child
// process whose output streams land in files there.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kx_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own, removed with the object.
struct Temporary_folder {
    Temporary_folder() {
        char pattern[] = "/tmp/kx-program-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    ~Temporary_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A program started in a folder with its output streams in files there; ended on destruction.
class Child {
public:
    Child(const fs::path& folder, std::vector<std::string> words)
        : out_(folder / ("stdout." + std::to_string(++started))), err_(folder / ("stderr." + std::to_string(started))) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string out = out_.string(), err = err_.string();
        // KX_PROGRAM_UNDER_TEST names another build of the program, for before-and-after figures.
        const char* other = std::getenv("KX_PROGRAM_UNDER_TEST");
        const std::string program = other != nullptr && *other != '\0' ? other : KX_SERVER_PROGRAM;
        pid_ = fork();
        if (pid_ == 0) {
            // A test ended by its watchdog takes its programs with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(folder.c_str()) != 0) _exit(126);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            setenv("KARVESTOR_SERVER", program.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Waits for the exit code; -1 after the limit or on a signal.
    int wait_exit(std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    // Ends the program if it still runs; SIGKILL ends it as a crash or power loss would. A
    // program that outlives the limit after another signal is killed.
    void stop(int signal = SIGTERM, std::chrono::seconds limit = 30s) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        if (wait_exit(limit) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // Sends a signal and leaves the program running.
    void signal(int number) const {
        if (pid_ > 0) kill(pid_, number);
    }
    // The signal that ended the program, once wait_exit has seen it end by one; else 0.
    int end_signal() const { return end_signal_; }
    // The process id, while it runs.
    pid_t pid() const { return pid_; }
    // Processor time the program has used so far, in seconds (user and system).
    double cpu_seconds() const {
        std::istringstream stat(read_file("/proc/" + std::to_string(pid_) + "/stat"));
        std::string field;
        // The name in parentheses may hold spaces: the fields are counted after its end.
        std::getline(stat, field, ')');
        std::vector<std::string> fields;
        while (stat >> field) fields.push_back(field);
        if (fields.size() < 13) return 0.0;
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

    // The ports of the three "Listening on: " lines in the log, once they are there.
    std::vector<std::uint16_t> listening_ports(std::chrono::seconds limit = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::uint16_t> ports;
            std::istringstream in(out());
            for (std::string line; std::getline(in, line);) {
                const auto at = line.find("Listening on: ");
                const auto paren = line.find(" (", at);
                if (at == std::string::npos || paren == std::string::npos) continue;
                const std::string name = line.substr(at, paren - at);
                ports.push_back(static_cast<std::uint16_t>(std::stoi(name.substr(name.rfind(':') + 1))));
            }
            if (ports.size() >= 3 || std::chrono::steady_clock::now() > deadline) return ports;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    // Each child writes files of its own, so that no reader sees an earlier child's output.
    static inline int started = 0;
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    int end_signal_ = 0;
};

}  // namespace kx_test
