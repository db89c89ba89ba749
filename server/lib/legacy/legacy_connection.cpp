/*
 * Serves one legacy client as a chain of asynchronous steps on a single socket. It reads a 4-byte
 * command id and finds its row. Depending on the row, it runs the handler at once, reads a count
 * word first, or reads a length-prefixed payload part by part. Each handler writes one reply, and
 * the reply's continuation returns to read_command. A payload in several parts is joined off the
 * loop as a job; job_count_ numbers jobs so that a cancelled one's result is dropped. While a job
 * runs, a departure watch notices a client that leaves. Every callback captures
 * shared_from_this(), so the connection outlives its pending operations.
 */
#include "server/lib/legacy/legacy_connection.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <mutex>
#include <new>
#include <utility>

#include "network/departure_watch.hpp"
#include "network/event_loop.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "network/off_loop.hpp"
#include "network/transport_error.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"

namespace net {

std::uint32_t clock_address_seed(const void* engine) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The remainder is below 86,400,000, so the cast to 32 bits loses nothing.
    const auto since_midnight = static_cast<std::uint32_t>(since_epoch % (24LL * 3600 * 1000));
    // Only the low 32 bits of the address survive the cast before the XOR.
    return since_midnight ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(engine));
}

Quorix_connection::Quorix_connection(std::ostream* log_target, std::shared_ptr<const Quorix_connection_parts> parts)
    : Coordinated_connection(log_target),
      socket_(io_service_instance()),
      parts_(std::move(parts)),
      departure_timer_(io_service_instance()) {
    // The seed function is handed the engine's own address, so connections opened at the same
    // moment can still get different seeds.
    rng_.seed(parts_->seed(&rng_));
}

Quorix_connection::~Quorix_connection() {
    // tear_down stops the coordinator only if this close found the socket open, and it stops it
    // silently.
    tear_down([this] { return close_socket(); });
}

void Quorix_connection::start() {
    // The reply below captures shared_from_this(), which needs the connection to be owned by a
    // shared_ptr already. That is why this runs in start() and not in the constructor.
    client_ = parts_->make_coordinator(&logger_);
    send_text_reply(Reply_status::success, "Connected successully", &Quorix_connection::read_command);
}

// ---- reading ----

void Quorix_connection::read_command() { read_word(&Quorix_connection::dispatch_command); }

void Quorix_connection::read_word(Word_handler next) {
    expected_size_ = 4;
    // async_read completes only once all 4 bytes of word_ have arrived, or on an error.
    boost::asio::async_read(socket_, boost::asio::buffer(word_),
                            [self = shared_from_this(), next](const boost::system::error_code& error, std::size_t) {
                                self->handle_command_id(error, next);
                            });
}

void Quorix_connection::handle_command_id(const boost::system::error_code& error, Word_handler next) {
    // fail closes the connection and issues no further read, so the chain ends here.
    if (error) return fail(legacy_failure::read_buffer, error.message());
    (this->*next)(get_le32(word_.data()));
}

void Quorix_connection::dispatch_command(std::uint32_t word) {
    // The word is reinterpreted as signed to match the table's ids.
    command_ = find_legacy_command(*parts_->commands, static_cast<std::int32_t>(word));
    if (command_ == nullptr) {
        // A client that sent an id we do not know cannot be answered in a layout it expects,
        // and its next bytes cannot be framed: end it rather than leave it waiting.
        kx::Log_statement(logger_) << "Unknown command" << std::endl;
        return end_connection();
    }
    switch (command_->argument) {
        // There is nothing more to read, so the handler runs with an empty input and sends its
        // reply.
        case Legacy_argument::none: return command_->run(*this, Legacy_command_input{});
        case Legacy_argument::payload: return read_payload();
        case Legacy_argument::count: return read_word(&Quorix_connection::run_with_count);
    }
}

void Quorix_connection::run_with_count(std::uint32_t count) {
    Legacy_command_input input;
    input.count = count;
    // command_ still holds the row found by dispatch_command, because only one command is in
    // flight at a time.
    command_->run(*this, std::move(input));
}

void Quorix_connection::read_payload() {
    // The payload length uses the same 4-byte buffer as the id.
    boost::asio::async_read(socket_, boost::asio::buffer(word_),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                self->handle_payload_size(error);
                            });
}

void Quorix_connection::handle_payload_size(const boost::system::error_code& error) {
    if (error) return fail(legacy_failure::read_size, error.message());
    expected_size_ = get_le32(word_.data());
    // The length is checked before anything is allocated. For example, a limit of 1,000,000 and a
    // length of 2,000,000 fail here, and none of the payload is read.
    if (expected_size_ > parts_->max_frame_bytes)
        return fail(legacy_failure::read_size, "payload length " + std::to_string(expected_size_) +
                                                   " is above the limit of " +
                                                   std::to_string(parts_->max_frame_bytes) + " bytes");
    // Drops any parts left from an earlier payload.
    input_parts_.clear();
    read_payload_part();
}

void Quorix_connection::read_payload_part() {
    const std::size_t received = input_parts_.size();
    // A zero length matches at once: zero parts, so the handler runs with an empty string.
    if (received == expected_size_) {
        Payload_parts parts = std::move(input_parts_);
        // One part is at most a few tens of kilobytes; joining more copies the whole payload,
        // which a pool thread does.
        if (parts.part_count() <= 1) return run_payload_command(parts.joined<std::string>());
        // The callback carries job_count_ + 1 and proceeds only if job_current still finds that
        // number current. cancel_job increments job_count_, so a job cancelled meanwhile is
        // dropped.
        return run_job(parts.size(), [self = shared_from_this(), parts = std::move(parts), job = job_count_ + 1]() mutable {
            auto payload = std::make_shared<std::string>(parts.joined<std::string>());
            // The parts are freed on the pool thread right after the join, so the loop thread
            // never holds both copies.
            parts.clear();
            return [self = std::move(self), payload = std::move(payload), job] {
                // A connection closed meanwhile has been stopped by whoever closed it.
                if (!self->job_current(job)) return;
                self->run_payload_command(std::move(*payload));
            };
        });
    }
    // The size of the next part depends on the bytes received so far and the announced total.
    const std::size_t part = next_payload_part(received, expected_size_);
    unsigned char* room = nullptr;
    try {
        // A large payload can exhaust memory at any part; that ends the connection instead of
        // propagating the exception.
        room = input_parts_.add_part(part);
    } catch (const std::bad_alloc&) {
        return fail(legacy_failure::read_buffer, "no memory for a payload of " + std::to_string(expected_size_) + " bytes");
    }
    // Each completed part comes back through handle_payload, which calls this method again until
    // received equals expected_size_.
    boost::asio::async_read(socket_, boost::asio::buffer(room, part),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                self->handle_payload(error);
                            });
}

void Quorix_connection::run_payload_command(std::string payload) {
    Legacy_command_input input;
    input.payload = std::move(payload);
    command_->run(*this, std::move(input));
}

void Quorix_connection::handle_payload(const boost::system::error_code& error) {
    if (error) {
        // A failed read frees the partial payload at once.
        input_parts_.clear();
        return fail(legacy_failure::read_buffer, error.message());
    }
    read_payload_part();
}

// ---- writing ----

void Quorix_connection::send_text_reply(Reply_status status, std::string_view text, Continuation continuation) {
    // The reply is appended to output_buffer_, which handle_write empties, so only one write is
    // pending at a time.
    append_text_reply(output_buffer_, status, text);
    write_output(continuation);
}

void Quorix_connection::send_archive_reply(std::string_view archive_text, Continuation continuation) {
    append_archive_reply(output_buffer_, archive_text);
    write_output(continuation);
}

void Quorix_connection::write_output(Continuation continuation) {
    boost::asio::async_write(socket_, boost::asio::buffer(output_buffer_),
                             [self = shared_from_this(), continuation](const boost::system::error_code& error,
                                                                      std::size_t) {
                                 self->handle_write(error, continuation);
                             });
}

void Quorix_connection::handle_write(const boost::system::error_code& error, Continuation continuation) {
    // The buffer is cleared before the error check, so a failed write leaves no bytes for the next
    // reply.
    output_buffer_.clear();
    if (error) return fail(legacy_failure::write, error.message());
    (this->*continuation)();
}

// ---- failures ----

void Quorix_connection::fail(const char* what, std::string_view message) {
    report_transport_error(what, message);
    end_connection();
}

void Quorix_connection::end_connection() {
    // socket_closed logs "Disconnected" and stops the coordinator; it logs only when this call
    // closed an open socket.
    socket_closed(close_socket());
    // Data is released only when no job is running or the cancel succeeded, and no job is still
    // waiting.
    if (cancel_job() && waiting_jobs_ == 0) release_data();
}

// ---- work off the loop ----

bool Quorix_connection::job_current(std::uint64_t job) {
    // The job that just finished is the current one. Dropping its ticket and cancelling the timer
    // and the pending socket wait ends the departure watch.
    if (job == job_count_ && job_) {
        job_.reset();
        boost::system::error_code ignored;
        departure_timer_.cancel(ignored);
        socket_.cancel(ignored);
        // True only when the socket is still open, so the caller goes on to run the command.
        if (socket_.is_open()) return true;
    }
    // The job that read what the client left is over: nothing reads it any more.
    if (!socket_.is_open() && !job_ && waiting_jobs_ == 0) release_data();
    return false;
}

void Quorix_connection::watch_departure(std::uint64_t job) {
    // The wait completes when the socket becomes readable, which happens when the client sends
    // more bytes or closes.
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this(), job](const boost::system::error_code&) { self->check_departure(job); });
}

void Quorix_connection::check_departure(std::uint64_t job) {
    // A wakeup from an older or finished job is ignored.
    if (!job_ || job != job_count_) return;
    // Closed by the server's teardown: the job goes too.
    if (!socket_.is_open()) {
        if (cancel_job() && waiting_jobs_ == 0) release_data();
        return;
    }
    if (peer_departed(socket_.native_handle()))
        return fail(legacy_failure::read_buffer, boost::system::error_code(boost::asio::error::eof).message());
    // The socket stays readable with the bytes the client sent ahead: looked at again on a timer.
    departure_timer_.expires_after(departure_poll);
    departure_timer_.async_wait([self = shared_from_this(), job](const boost::system::error_code& error) {
        if (!error) self->check_departure(job);
    });
}

bool Quorix_connection::cancel_job() noexcept {
    boost::system::error_code ignored;
    departure_timer_.cancel(ignored);
    // With no job there is nothing to cancel, which counts as success.
    if (!job_) return true;
    // Incrementing the count makes job_current reject the old job's result.
    ++job_count_;
    // Moving the ticket out leaves job_ empty before the cancel is attempted.
    const Off_loop_ticket ticket = std::move(job_);
    return ticket->cancel();
}

void Quorix_connection::release_data() {
    // This is decided before the swap below empties the data. For example, 1,000 rows by 200
    // columns is 1,600,000 bytes of doubles, compared with trimmed_release_bytes.
    const bool held = data_set_.X_.size1() * data_set_.X_.size2() * sizeof(double) > trimmed_release_bytes ||
                      input_parts_.size() > trimmed_release_bytes;
    // Swapping with a fresh object frees the matrix storage, not just its contents.
    quorix::data_set().swap(data_set_);
    progress_ = evo::Search_progress();
    input_parts_.clear();
    release_client_data();
    if (held) off_loop_pool().trim_memory_later();
}

bool Quorix_connection::close_socket() noexcept {
    // Returning false on an already closed socket lets callers stop and log only once.
    if (!socket_.is_open()) return false;
    boost::system::error_code ignored;
    socket_.close(ignored);
    return true;
}

// ---- shared steps ----

void Quorix_connection::refresh_progress() {
    // This assumes a coordinator exists; start() makes one before any command runs.
    merge_progress(progress_, client_->get_progress());
}

void Quorix_connection::fill_solution_info(quorix::solution_info& record, const evo::Solution& solution) const {
    // Without a coordinator or its settings, the record is left as it was.
    const Client::Settings_ptr settings = client_ ? client_->settings : nullptr;
    if (!settings) return;
    net::fill_solution_info(record, solution, *settings, data_set_.X_.size1());
}

}  // namespace net
