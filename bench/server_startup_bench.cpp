// Time from starting the built program to its first "Listening on: " line, in a folder that holds
// a certificate already.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/network/loopback_tls.hpp"

namespace {

// Each iteration forks the server program with all three ports at 0 and reads its standard output
// through a pipe until the text "Listening on: " appears or the pipe ends. The timed span runs
// from the fork to that point, while the kill, the wait and the pipe close run with the clock
// paused.
void BM_startup_to_listening(benchmark::State& state) {
    kx_test::Test_certificate cert;
    const std::filesystem::path folder = std::filesystem::path(cert.pem_path()).parent_path();
    // The program runs in the certificate's folder and finds this copy there as mycert.pem;
    // copy_file with default options throws if that name already exists.
    std::filesystem::copy_file(cert.pem_path(), folder / "mycert.pem");
    for (auto _ : state) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            // In the child, exit code 126 marks a failed chdir and 127 a failed execl; the parent
            // does not check the code.
            if (chdir(folder.c_str()) != 0) _exit(126);
            dup2(pipe_ends[1], 1);
            close(pipe_ends[0]);
            execl(KX_SERVER_PROGRAM, KX_SERVER_PROGRAM, "--port", "0", "--ssl_port", "0", "--quorix_port", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent drops its write end so that read returns 0 once the child's end closes, which
        // ends the loop instead of blocking.
        close(pipe_ends[1]);
        std::string seen;
        char buffer[4096];
        // seen keeps all output so far, so a marker split across two reads is still found.
        for (ssize_t n; seen.find("Listening on: ") == std::string::npos &&
                        (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<std::size_t>(n));
        state.PauseTiming();
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipe_ends[0]);
        if (seen.find("Listening on: ") == std::string::npos) state.SkipWithError("the program did not listen");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_startup_to_listening)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
