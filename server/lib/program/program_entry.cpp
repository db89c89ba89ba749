#include "server/lib/program/program_entry.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "network/event_loop.hpp"
#include "network/off_loop.hpp"
#include "search/core_count.hpp"
#include "server/lib/program/server_shutdown_exception.hpp"

namespace net {

namespace {

// More failures than this, once the program has run longer than the grace time, end it.
constexpr int error_limit = 100;
constexpr std::chrono::microseconds error_grace{3'300'000'000};
constexpr std::chrono::milliseconds retry_pause{1000};

// The longest a stop by signal may take: the teardown waits at most its drain limit for search
// workers, and a worker stuck beyond that must not keep the process alive.
constexpr std::chrono::seconds stop_limit{15};
// How long the way out waits for the jobs off the loop to reach a cancel point: well within the
// stop's limit, since a cancelled job ends in milliseconds.
constexpr std::chrono::seconds off_loop_stop_limit{5};

// SIGTERM and SIGINT as they arrive, seen by the handler below. The first is handed to the event
// loop through a pipe; a further one ends the process at once, also while the loop is still busy
// and has not seen the first.
std::atomic<int> stop_signals_seen{0};
std::atomic<int> stop_pipe_input{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");

// Only async-signal-safe calls: write, signal and raise.
void note_stop_signal(int number) {
    const int saved_errno = errno;
    if (stop_signals_seen.fetch_add(1) == 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_input.load(), &byte, 1);
    } else {
        // The default action, raised again: it ends the process once this handler returns.
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    errno = saved_errno;
}

constexpr int stop_signal_numbers[] = {SIGTERM, SIGINT};

// Watches SIGTERM and SIGINT while it lives: the event loop runs on_first with the first of them;
// a second one ends the process at once. The signals' previous actions come back with its end.
class Stop_signal_watch {
public:
    Stop_signal_watch(boost::asio::io_context& loop, std::function<void(int)> on_first)
        : reader_(loop), state_(std::make_shared<State>()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        reader_.assign(ends[0]);
        input_ = ends[1];
        state_->on_first = std::move(on_first);
        // The reader holds the state, so that a read completed after the watch ends runs nothing.
        reader_.async_read_some(boost::asio::buffer(&state_->number, 1),
                                [state = state_](const boost::system::error_code& error, std::size_t bytes) {
                                    if (error || bytes == 0 || !state->on_first) return;
                                    state->on_first(state->number);
                                });
        stop_signals_seen = 0;
        stop_pipe_input = input_;
        struct sigaction action {};
        action.sa_handler = note_stop_signal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t k = 0; k < std::size(stop_signal_numbers); ++k)
            ::sigaction(stop_signal_numbers[k], &action, &previous_[k]);
    }
    Stop_signal_watch(const Stop_signal_watch&) = delete;
    Stop_signal_watch& operator=(const Stop_signal_watch&) = delete;
    ~Stop_signal_watch() {
        for (std::size_t k = 0; k < std::size(stop_signal_numbers); ++k)
            ::sigaction(stop_signal_numbers[k], &previous_[k], nullptr);
        stop_pipe_input = -1;
        ::close(input_);
        state_->on_first = nullptr;
        boost::system::error_code ignored;
        reader_.close(ignored);
    }

    // Gives both signals their default action, under which either ends the process at once.
    static void default_actions() {
        for (const int number : stop_signal_numbers) ::signal(number, SIG_DFL);
    }

private:
    struct State {
        std::function<void(int)> on_first;
        unsigned char number = 0;
    };
    boost::asio::posix::stream_descriptor reader_;
    std::shared_ptr<State> state_;
    int input_ = -1;
    struct sigaction previous_[std::size(stop_signal_numbers)] {};
};

// Ends the work kept off the loop before the program's static objects go, since a job may use
// some of them: queued messages are dropped, running decodes end at their next cancel point, and
// what their continuations hold is released on the loop. Whether every job has ended.
bool end_off_loop_work(boost::asio::io_context& loop) {
    const bool ended = off_loop_pool().stop(off_loop_stop_limit);
    loop.restart();
    // A continuation of a cancelled job may still answer its client, and fail; the others run on.
    for (;;) {
        try {
            loop.poll();
            break;
        } catch (...) {
        }
    }
    return ended;
}

// Leaves the program with this code. A job that did not reach a cancel point in time still uses
// objects the program's exit would destroy: then the program ends without destroying anything.
int leave(int code, bool jobs_ended, const Program_environment& environment) {
    if (jobs_ended) return code;
    environment.err->flush();
    if (environment.log != nullptr) environment.log->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

const char* signal_name(int number) { return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "a signal"; }

// Ends the process unless cancelled within the limit: a stop that hangs ends anyway, unclean.
class Stop_deadline {
public:
    Stop_deadline(std::chrono::seconds limit, std::ostream& err)
        : thread_([this, limit, &err] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, limit, [this] { return cancelled_; })) return;
              err << "Stopping took longer than " << limit.count() << " s\n" << std::flush;
              std::_Exit(1);
          }) {}
    Stop_deadline(const Stop_deadline&) = delete;
    Stop_deadline& operator=(const Stop_deadline&) = delete;
    ~Stop_deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool cancelled_ = false;
    std::thread thread_;
};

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
    if (settings.cores_override != 0) evo::cores_override = settings.cores_override;

    auto& loop = io_service_instance();
    // SIGTERM and SIGINT end the program in order: the event loop runs the handler below, which
    // leaves the loop.
    int stop_signal = 0;
    std::optional<Stop_deadline> deadline;
    const Stop_signal_watch stop_signals(loop, [&](int number) {
        stop_signal = number;
        err << "Received " << signal_name(number) << ", stopping\n";
        deadline.emplace(stop_limit, err);
        Stop_signal_watch::default_actions();
        loop.stop();
    });

    const auto start = std::chrono::floor<std::chrono::seconds>(environment.now());
    int errors = 0;
    for (;;) {
        try {
            // A loop that ran out of work, or was left by an exception, must be restarted to run.
            loop.restart();
            // A signal that came between two passes is seen before another server is built.
            loop.poll();
            if (stop_signal != 0) break;
            const std::shared_ptr<Server> server = environment.make_server(settings, environment.log);
            loop.run();
            if (stop_signal != 0) {
                // Listening ends first; the server's teardown then ends every connection and
                // its searches and peers.
                server->stop_listening();
                break;
            }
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

    if (stop_signal != 0) {
        // What the torn-down server left in the loop (aborted reads, accepts and waits) lets go
        // of its connections now, within the deadline, rather than at the process's exit.
        loop.restart();
        loop.poll();
        const bool ended = end_off_loop_work(loop);
        err << "Server exiting\n";
        // An orderly exit that was asked for: no system command, and success.
        return leave(0, ended, environment);
    }
    const bool ended = end_off_loop_work(loop);
    err << "Server exiting\n";
    if (settings.shutdown_when_idle == Idle_shutdown::on) environment.runner->run({"halt", "-f"});
    loop.stop();
    err << "\n";
    return leave(1, ended, environment);
}

}  // namespace net
