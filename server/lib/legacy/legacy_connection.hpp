#pragma once
// One client of the legacy port: plain TCP, one command and one reply at a time, each command
// run through the connection's own search coordinator.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/legacy_data_set.hpp"
#include "archive/legacy_search_options.hpp"
#include "archive/legacy_solution_records.hpp"
#include "math/model/rand48.hpp"
#include "network/frame_codec.hpp"
#include "network/logger.hpp"
#include "network/off_loop.hpp"
#include "search/session/search_progress.hpp"
#include "server/lib/legacy/legacy_commands.hpp"
#include "server/lib/legacy/legacy_framing.hpp"
#include "server/lib/legacy/legacy_progress_rates.hpp"
#include "server/lib/coordinated_connection.hpp"

namespace evo {
class Settings;
class Solution;
}

namespace net {

// The seed of a connection's generator, given the generator's address.
using Legacy_seed_source = std::uint32_t (*)(const void* engine);

// Milliseconds since the last midnight in UTC, XOR the low 32 bits of the engine's address.
std::uint32_t clock_address_seed(const void* engine);

// What every legacy connection of a server is made with; shared, as connections may outlive it.
struct Quorix_connection_parts {
    Coordinator_factory make_coordinator = coordinator_factory();  // the coordinator of each client
    const Legacy_command_table* commands = &standard_legacy_commands();  // the dispatcher table
    Legacy_seed_source seed = clock_address_seed;                // seeds each connection's generator
    std::uint32_t max_frame_bytes = default_max_frame_bytes;     // largest payload length accepted, and data file read
    std::string data_dir;                                        // where data files are read from; empty: the working directory
    Wall_clock clock = local_wall_microseconds;                  // the time of each progress report
    Progress_sample* progress_sample = &process_progress_sample();  // the previous report the rates count from
};

// What each failed step writes to the standard error stream before the error's text.
namespace legacy_failure {
inline constexpr char read_buffer[] = "Error reading buffer: ";
inline constexpr char read_size[] = "Error reading buffer size: ";
inline constexpr char write[] = "Error writing: ";
}  // namespace legacy_failure

// A data set read and checked off the loop: the record, or the text of the failure reply and
// whether that text is also logged.
struct Legacy_data_set_reading {
    quorix::data_set record;
    const char* refusal = nullptr;
    bool logged = false;
};

// The settings of a search start built and prepared off the loop, or what stopped that.
struct Legacy_start_settings {
    boost::shared_ptr<const evo::Settings> settings;
    std::exception_ptr failure;
};

// Solution records of an import or evaluation handled off the loop: whether the archive read,
// the texts handed to the search in turn, the first text that did not read, the archive text of
// an evaluation's reply, and whatever else stopped the work.
struct Legacy_individuals_outcome {
    bool unreadable = false;
    std::vector<std::string> immigrated;
    std::optional<std::string> refused;
    std::string reply;
    std::exception_ptr failure;
};

// Search options read and checked off the loop: the record, or the text of the failure reply.
struct Legacy_options_reading {
    quorix::search_options record{"0=f(0)"};
    const char* refusal = nullptr;
};

class Quorix_connection : public Coordinated_connection, public std::enable_shared_from_this<Quorix_connection> {
public:
    // What runs once a reply has been written.
    using Continuation = void (Quorix_connection::*)();

    // A closed connection logging to log_target (the server's logger) under the prefix "0.0.0.0".
    Quorix_connection(std::ostream* log_target, std::shared_ptr<const Quorix_connection_parts> parts);
    Quorix_connection(const Quorix_connection&) = delete;
    Quorix_connection& operator=(const Quorix_connection&) = delete;
    // Silent: mutes first, then ends the coordinator and closes the socket.
    ~Quorix_connection() override;

    // ---- what the server calls ----
    Socket& socket() override { return socket_; }
    // Makes the coordinator and greets the client; the command loop follows.
    void start() override;
    bool is_open() const override { return socket_.is_open(); }

    // ---- the read and write chain ----
    // Reads one command id and dispatches it.
    void read_command();
    // Sends [status][length][text], then runs the continuation.
    void send_text_reply(Reply_status status, std::string_view text, Continuation continuation);
    // Sends [length][archive text], then runs the continuation.
    void send_archive_reply(std::string_view archive_text, Continuation continuation);

    // ---- steps the command handlers share ----
    // Merges the coordinator's current progress into the accumulated progress.
    void refresh_progress();
    // Fills the record's text and scores from the solution under the coordinator's settings and
    // this connection's data set; leaves the record as it is while no settings are set.
    void fill_solution_info(quorix::solution_info& record, const evo::Solution& solution) const;

    // ---- the command handlers, each sending one reply ----
    void receive_data_set(std::string payload);
    void load_data_file(std::string payload);
    void receive_search_options(std::string payload);
    void immigrate_individuals(std::string payload);
    void receive_individuals(std::string payload);
    void send_search_progress();
    void send_server_info();
    void emigrate_individuals(std::uint32_t count);
    void send_solution_frontier();
    void start_search();
    void pause_search();
    void end_search();
    void evaluate_individuals(std::string payload);

    // The connection's own generator, as its seed source left it and its commands advanced it.
    const math::Rand48& rng() const noexcept { return rng_; }
    // The data set and options the client has had accepted, which the next start uses, and
    // whether any was accepted yet.
    const quorix::data_set& data_set() const noexcept { return data_set_; }
    bool data_received() const noexcept { return data_received_; }
    const quorix::search_options& options() const noexcept { return options_; }
    bool options_received() const noexcept { return options_received_; }
    // What the progress reports have gathered since the last start.
    const evo::Search_progress& progress() const noexcept { return progress_; }

private:
    using Word_handler = void (Quorix_connection::*)(std::uint32_t);

    void read_word(Word_handler next);
    void handle_command_id(const boost::system::error_code& error, Word_handler next);
    void dispatch_command(std::uint32_t word);
    void run_with_count(std::uint32_t count);
    void read_payload();
    void handle_payload_size(const boost::system::error_code& error);
    void read_payload_part();
    void handle_payload(const boost::system::error_code& error);
    // Runs the command whose argument was read with its whole payload.
    void run_payload_command(std::string payload);
    void write_output(Continuation continuation);
    void handle_write(const boost::system::error_code& error, Continuation continuation);
    // Logs what an import handed to the search and answers it, or answers an evaluation with its
    // scored records; both refuse an archive or a text that did not read.
    void take_immigrated(Legacy_individuals_outcome outcome);
    void take_evaluated(Legacy_individuals_outcome outcome);
    // Logs and answers status 1 for an archive of solution records that does not read.
    void refuse_individuals_archive();
    // Logs the count and sends the emigrated records' archive text.
    void send_emigrants(const std::string& text, std::size_t count);
    // Logs and answers status 1 for a solution text that does not read.
    void refuse_individual(const std::string& text);
    // Runs work() on the pool's lane for the command's payload, then (this->*take)(its result) on
    // the loop while the socket is open.
    template <class Work, class Take>
    void off_loop(Work work, Take take);
    // The same on the lane for a message of message_bytes.
    template <class Work, class Take>
    void off_loop(std::size_t message_bytes, Work work, Take take);
    // Runs job() off the loop and its continuation back on it, as run_off_loop does, while the
    // socket is watched for the client's departure; a closed connection drops the job.
    template <class Job>
    void run_job(std::size_t message_bytes, Job job);
    // Whether the job numbered `job` is still the one this connection waits for; if not, and the
    // socket has closed meanwhile, what the client left is released now that no job reads it.
    bool job_current(std::uint64_t job);
    void watch_departure(std::uint64_t job);
    void check_departure(std::uint64_t job);
    // run_waiting_off_loop as the commands call it, counting the job, so that what the client
    // left is released only once no such job reads it.
    template <class Executor, class Job>
    void run_waiting_off_loop(const Executor& executor, Job job);
    // Drops the job in flight, if any; whether none of it runs any more.
    bool cancel_job() noexcept;
    // Lets go of the client's data, options, progress and coordinator settings.
    void release_data();
    // Take what a data set, data file or options command read, and answer it.
    void take_data_set(Legacy_data_set_reading outcome);
    void take_loaded_data_set(Legacy_data_set_reading outcome);
    void take_search_options(Legacy_options_reading outcome);
    // Starts the search on settings built off the loop, or refuses the start with what stopped them.
    void begin_search(Legacy_start_settings outcome);
    // The end of a search start: answers success, or status 1 with the failure's text.
    void search_start_finished(std::exception_ptr failure);
    // Logs and answers status 1 "Error starting search: " with the error's text.
    void refuse_start(const std::exception& error);

    // The failure path of every step: the error line, then the end of the connection.
    void fail(const char* what, std::string_view message);
    // Closes the socket and stops the coordinator; "Disconnected" when the socket was open.
    void end_connection();
    // Closes the socket; whether it was open.
    bool close_socket() noexcept;

    boost::asio::ip::tcp::socket socket_;
    std::uint32_t expected_size_ = 0;
    std::array<unsigned char, 4> word_{};
    Payload_parts input_parts_;  // the payload being received, in the parts it was read into
    std::vector<unsigned char> output_buffer_;
    evo::Search_progress progress_;
    math::Rand48 rng_;
    quorix::data_set data_set_;
    // The client's requests so far; the data set, options and search commands keep them.
    [[maybe_unused]] bool data_received_ = false;
    [[maybe_unused]] quorix::search_options options_{"0=f(0)"};
    [[maybe_unused]] bool options_received_ = false;
    [[maybe_unused]] bool search_started_ = false;
    std::shared_ptr<const Quorix_connection_parts> parts_;
    const Legacy_command* command_ = nullptr;  // the command whose argument is being read
    Off_loop_ticket job_;          // the command's work off the loop
    std::uint64_t job_count_ = 0;  // counts jobs started and cancelled, so stale steps do nothing
    int waiting_jobs_ = 0;         // jobs of run_waiting_off_loop not yet back on the loop
    boost::asio::steady_timer departure_timer_;
};

template <class Work, class Take>
void Quorix_connection::off_loop(Work work, Take take) {
    off_loop(expected_size_, std::move(work), take);
}

template <class Work, class Take>
void Quorix_connection::off_loop(std::size_t message_bytes, Work work, Take take) {
    run_job(message_bytes, [self = shared_from_this(), work = std::move(work), take = std::move(take),
                            job = job_count_ + 1]() mutable {
        auto outcome = std::make_shared<decltype(work())>(work());
        return [self = std::move(self), outcome = std::move(outcome), take = std::move(take), job] {
            // A connection closed meanwhile has been stopped by whoever closed it: no reply.
            if (!self->job_current(job)) return;
            (self.get()->*take)(std::move(*outcome));
        };
    });
}

template <class Executor, class Job>
void Quorix_connection::run_waiting_off_loop(const Executor& executor, Job job) {
    ++waiting_jobs_;
    net::run_waiting_off_loop(executor, [self = shared_from_this(), job = std::move(job)]() mutable {
        auto then = job();
        return [self = std::move(self), then = std::move(then)]() mutable {
            if (--self->waiting_jobs_ == 0 && !self->socket_.is_open() && !self->job_) self->release_data();
            then();
        };
    });
}

template <class Job>
void Quorix_connection::run_job(std::size_t message_bytes, Job job) {
    const std::uint64_t number = ++job_count_;
    job_ = run_off_loop(socket_.get_executor(), message_bytes, std::move(job));
    watch_departure(number);
}

}  // namespace net
