#include "server/lib/program/command_runner.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace net {

namespace {

constexpr const char* program_folders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The path of the program, or empty when no executable of that name is found.
std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    for (const char* folder : program_folders) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

}  // namespace

int Exec_runner::run(const std::vector<std::string>& words) {
    if (words.empty() || words[0].empty()) return -1;
    const std::string path = program_path(words[0]);
    if (path.empty()) return -1;
    // Built before the fork: the child of a threaded process may only make async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace net
