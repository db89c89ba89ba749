/*
 * Drives one outgoing peer connection as a chain of asynchronous steps on the event loop: start
 * posts connect, which resolves the name and tries each resolved endpoint in turn, then checks the
 * host name, runs the TLS handshake, and then runs the request loop. The request loop sends the
 * handshake word, the settings and the host list, then repeats pause, resume, solution or progress
 * requests, one at a time. Every failure goes through reconnect, which either ends the connection
 * or moves to the next relay host after retry_delay. Completion handlers hold only a weak pointer,
 * so a destroyed connection drops its pending steps, and attempt_ voids poll waits armed before a
 * reconnect. The outgoing queue and the progress record are also touched through the coordinator's
 * operations, so both are used only under their mutexes.
 */
#include "network/client_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "archive/request_payloads.hpp"
#include "network/event_loop.hpp"
#include "network/log_escape.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "network/protocol_words.hpp"
#include "network/transport_error.hpp"
#include "search/settings.hpp"

namespace net {

namespace {

// Attempts at the first pace before the wait starts to double.
constexpr int attempts_at_first_pace = 10;
constexpr std::chrono::seconds first_retry_delay(1);
constexpr std::chrono::seconds longest_retry_delay(60);

// Process-wide and atomic, so set_request_loop and handshake_done each see the whole pointer,
// whatever thread they run on.
std::atomic<Client_connection::Request_loop> request_loop{nullptr};

// "Trying: host:service (endpoint)" for one resolved entry.
void log_trying(std::ostream& log, const boost::asio::ip::tcp::resolver::results_type::value_type& entry) {
    kx::Log_statement(log) << "Trying: " << kx::escape_control(entry.host_name()) << ":"
                           << kx::escape_control(entry.service_name()) << " (" << entry.endpoint() << ")"
                           << std::endl;
}

}  // namespace

// Examples: 0 to 9 failures give 1 s; 10 gives 2 s, 11 gives 4 s and 14 gives 32 s; at 15 the
// doublings reach their limit of 6, and 64 s is cut to 60 s. A negative count gives 1 s.
std::chrono::seconds retry_delay(int failed_attempts) noexcept {
    if (failed_attempts < attempts_at_first_pace) return first_retry_delay;
    // Limiting doublings to 6 keeps the shift small for any count.
    const int doublings = std::min(failed_attempts - attempts_at_first_pace + 1, 6);
    return std::min(first_retry_delay * (1 << doublings), longest_retry_delay);
}

// start runs only after make_shared, because weak_from_this in start yields nothing until a
// shared_ptr owns the object. Pass_key lets only this function build one.
std::shared_ptr<Client_connection> Client_connection::create(Tls_context_ptr tls, std::string host, int port,
                                                             const Host_list& relay, Settings_ptr settings,
                                                             std::ostream* log_target, int offset, int stride) {
    auto connection = std::make_shared<Client_connection>(Pass_key{}, std::move(tls), std::move(host), port, relay,
                                                          std::move(settings), log_target, offset, stride);
    connection->start();
    return connection;
}

// Tls_context_share is the first base, so its tls is set before the Connection base dereferences
// it.
Client_connection::Client_connection(Pass_key, Tls_context_ptr tls, std::string host, int port,
                                     const Host_list& relay, Settings_ptr s, std::ostream* log_target, int offset,
                                     int stride)
    : detail::Tls_context_share{std::move(tls)},
      Connection<Client_connection>(*detail::Tls_context_share::tls, &logger),
      resolver(io_service_instance()),
      poll_timer(io_service_instance()),
      retry_timer(io_service_instance()),
      peer_host(std::move(host)),
      peer_port(port),
      settings(std::move(s)),
      relay_hosts(relay),
      session_arg1(offset),
      session_arg2(stride),
      logger(log_target, kx::escape_control(peer_host)) {
    // The default look-up goes through the member resolver. The first attempt is posted, so a
    // caller may replace resolve_name after create returns and before that attempt runs.
    resolve_name = [this](const std::string& host, const std::string& service, Resolve_handler done) {
        resolver.async_resolve(host, service, std::move(done));
    };
}

Client_connection::~Client_connection() {
    // Muting comes first, so the reconnect step inside close cannot write "Disconnected" to a log
    // target that may be gone.
    mute_log();
    close();
}

void Client_connection::set_request_loop(Request_loop loop) noexcept { request_loop.store(loop); }

// The default exchange begins with the handshake word; everything after it follows from each
// reply's continuation.
void Client_connection::protocol_loop(Client_connection& connection) { connection.send_handshake(); }

void Client_connection::start() {
    // A restart of a connection already told to stop or quit ends it instead: with stop or quit
    // set, reconnect finishes it.
    if (active && (stop_requested || quit_requested)) {
        const bool was_open = close_stream();
        return reconnect(was_open ? Socket_was::open : Socket_was::closed);
    }
    pause_requested = false;
    resume_requested = false;
    stop_requested = false;
    quit_requested = false;
    {
        std::lock_guard<std::mutex> lock(outgoing_mutex);
        outgoing.clear();
    }
    active = true;
    logger.set_prefix(kx::escape_control(peer_host));
    // The post holds only a weak pointer, so a connection destroyed before the loop runs the post
    // is never touched. Host and port are copies, because connect assigns them back to the
    // members.
    boost::asio::post(io_service_instance(), [weak = weak_from_this(), host = peer_host, port = peer_port] {
        if (auto self = weak.lock()) self->connect(host, port);
    });
}

// Each asynchronous step calls this first, so a stop or quit set while the step was pending ends
// the connection at that step.
bool Client_connection::ended_by_request() {
    if (!stop_requested && !quit_requested) return false;
    const bool was_open = close_stream();
    reconnect(was_open ? Socket_was::open : Socket_was::closed);
    return true;
}

void Client_connection::connect(std::string host, int port) {
    peer_host = std::move(host);
    peer_port = port;
    logger.set_prefix(kx::escape_control(peer_host));
    if (ended_by_request()) return;
    resolve_name(peer_host, std::to_string(peer_port),
                 [weak = weak_from_this()](const boost::system::error_code& error, const Resolve_results& endpoints) {
                     if (auto self = weak.lock()) self->handle_resolve(error, endpoints);
                 });
}

void Client_connection::handle_resolve(const boost::system::error_code& error,
                                       const boost::asio::ip::tcp::resolver::results_type& endpoints) {
    logger.set_prefix(kx::escape_control(peer_host));
    if (ended_by_request()) return;
    // A failed look-up and an empty result are handled alike: the next relay host is taken and
    // tried after the retry wait.
    if (error || endpoints.empty()) {
        kx::Log_statement(logger) << "Couldn't resolve host: "
                                  << (error ? error.message() : std::string("no address")) << std::endl;
        rotate_host();
        return wait_and_retry();
    }
    log_trying(logger, *endpoints.begin());
    try_endpoint(endpoints, 0);
}

void Client_connection::try_endpoint(const boost::asio::ip::tcp::resolver::results_type& endpoints,
                                     std::size_t index) {
    // Every attempt gets a socket and TLS stream of its own: a TLS session serves one connection.
    renew_stream();
    // The results are captured by value in the handler, so the list is still there to try the next
    // index.
    auto entry = endpoints.begin();
    std::advance(entry, static_cast<std::ptrdiff_t>(index));
    stream().lowest_layer().async_connect(
        entry->endpoint(), [weak = weak_from_this(), endpoints, index](const boost::system::error_code& e) {
            if (auto self = weak.lock()) self->handle_connect(e, endpoints, index);
        });
}

void Client_connection::handle_connect(const boost::system::error_code& error,
                                       const boost::asio::ip::tcp::resolver::results_type& endpoints,
                                       std::size_t index) {
    logger.set_prefix(kx::escape_control(peer_host));
    if (ended_by_request()) return;
    // Example with three addresses: a failure at index 0 tries 1, then 2. Only when index 2 also
    // fails is the error logged, the stream closed and the host rotated.
    if (error) {
        const std::size_t next = index + 1;
        if (next < endpoints.size()) {
            auto entry = endpoints.begin();
            std::advance(entry, static_cast<std::ptrdiff_t>(next));
            log_trying(logger, *entry);
            return try_endpoint(endpoints, next);
        }
        kx::Log_statement(logger) << "Couldn't connect: " << error.message() << std::endl;
        close_stream();
        rotate_host();
        return wait_and_retry();
    }
    // A peer that drops at once leaves no remote endpoint: that is this attempt's failure, not
    // the whole server's.
    boost::system::error_code endpoint_error;
    const auto remote = stream().lowest_layer().remote_endpoint(endpoint_error);
    if (endpoint_error) {
        report_transport_error("remote_endpoint: ", endpoint_error.message());
        return reconnect_after_error();
    }
    kx::Log_statement(logger) << "Connected to: " << remote << std::endl;
    // The peer must prove the name it was reached by, not merely hold a trusted certificate.
    stream().set_verify_callback(boost::asio::ssl::host_name_verification(peer_host));
    start_handshake(Tls_role::client, [this] { handshake_done(); });
}

void Client_connection::handshake_done() {
    // A loop installed through set_request_loop replaces protocol_loop for every connection in the
    // process.
    if (const Request_loop loop = request_loop.load()) return loop(*this);
    protocol_loop(*this);
}

void Client_connection::transport_failed(bool was_open) {
    reconnect(was_open ? Socket_was::open : Socket_was::closed);
}

void Client_connection::reconnect_after_error() {
    const bool was_open = close_stream();
    reconnect(was_open ? Socket_was::open : Socket_was::closed);
}

void Client_connection::rotate_host() {
    // Example: current A and relay [B, C] become relay [B, C, A], then current B and relay [C, A].
    // With an empty relay list, A is taken back.
    relay_hosts.emplace_back(std::move(peer_host), peer_port);
    peer_host = std::move(relay_hosts.front().first);
    peer_port = relay_hosts.front().second;
    relay_hosts.pop_front();
}

void Client_connection::wait_and_retry() {
    // Cancelling first leaves only one pending attempt. The delay uses the count before the
    // increment, so the first failure waits 1 s.
    retry_timer.cancel();
    retry_timer.expires_after(retry_delay(failed_attempts));
    // The count stops at 26, past the point where the delay reaches its 60 s limit, so it cannot
    // grow without bound.
    if (failed_attempts < attempts_at_first_pace + 16) ++failed_attempts;
    // A cancelled wait runs the attempt too: its check of stop and quit ends the connection.
    retry_timer.async_wait(
        [weak = weak_from_this(), host = peer_host, port = peer_port](const boost::system::error_code&) {
            if (auto self = weak.lock()) self->connect(host, port);
        });
}

void Client_connection::reconnect(Socket_was socket) {
    retry_timer.cancel();
    poll_timer.cancel();
    // Any poll wait armed before this point sees a different attempt_ and does nothing.
    ++attempt_;
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        // Clearing the thread count stops a lost peer from counting in the tree's progress.
        progress.active_threads = 0;
    }
    busy = false;
    // finish also sets stop and quit, so any step still pending ends at its ended_by_request
    // check.
    const auto finish = [this] {
        active = false;
        quit_requested = true;
        stop_requested = true;
    };
    if (socket == Socket_was::closed) return finish();
    kx::Log_statement(logger) << "Disconnected" << std::endl;
    if (!active || quit_requested || stop_requested) return finish();
    // One relay host logs "Retrying..."; more log "Trying next host...". Either way, the host is
    // rotated.
    kx::Log_statement(logger) << (relay_hosts.size() == 1 ? "Retrying...\n" : "Trying next host...\n");
    rotate_host();
    wait_and_retry();
}

void Client_connection::close() {
    retry_timer.cancel();
    // Stop and quit are set before the socket is closed, so the reconnect step below ends the
    // connection and does not retry.
    stop_requested = true;
    if (!is_open()) active = false;
    quit_requested = true;
    // A request in flight is abandoned with the socket: nothing could complete it while the
    // network thread waited here.
    const bool was_open = close_stream();
    reconnect(was_open ? Socket_was::open : Socket_was::closed);
    poll_timer.cancel();
    retry_timer.cancel();
}

void Client_connection::request_stop() noexcept {
    // Only flags are set: an open connection acts on them at its next dispatch, by sending the
    // disconnect request.
    stop_requested = true;
    if (!is_open()) active = false;
}

void Client_connection::request_quit() {
    quit_requested = true;
    // An open connection is left to its request loop, which disconnects at the next step; a closed
    // one finishes at once, without a log line.
    if (is_open()) return;
    close_stream();
    reconnect(Socket_was::closed);
}

void Client_connection::close_if_open() {
    if (!is_open()) return;
    close_stream();
    reconnect(Socket_was::open);
}

void Client_connection::queue_solution(Outgoing_solution item) {
    std::lock_guard<std::mutex> lock(outgoing_mutex);
    // The request loop takes items from the front through pop_outgoing, so solutions go out in
    // queue order.
    outgoing.push_back(std::move(item));
}

void Client_connection::copy_new_progress(const Progress_merger& merger, evo::Search_progress& out) {
    // handle_progress writes progress under this same lock, so the merger never reads a
    // half-written record.
    std::lock_guard<std::mutex> lock(progress_mutex);
    merger.copy_new(progress, out);
}

void Client_connection::mute_log() {
    // The mute happens while the process-wide log mutex is held, which orders it against every
    // other holder of that mutex.
    std::lock_guard<std::recursive_mutex> lock(kx::log_mutex());
    logger.mute();
}

// The requests of the framed protocol. Each continuation runs from a completion that holds the
// connection, so `this` is alive in it.

template <class R, class K>
void Client_connection::send_object(std::uint32_t command, const R& record, K continuation) {
    std::string text;
    // A record that fails to serialise becomes a transport failure and a reconnect, so no
    // exception leaves the completion handler.
    try {
        text = to_message_text(record);
    } catch (const std::exception& e) {
        report_transport_error(transport_failure::write, e.what());
        return reconnect_after_error();
    }
    write_command_frame(command, text, std::move(continuation));
}

template <class K>
void Client_connection::read_reply(K continuation) {
    // The lambda is mutable so that the stored continuation can be moved on into handle_reply.
    read_object<Error_code>([this, k = std::move(continuation)](Error_code reply) mutable {
        handle_reply(std::move(reply), std::move(k));
    });
}

template <class K>
void Client_connection::handle_reply(Error_code reply, K continuation) {
    // On an error reply the continuation never runs: the connection disconnects and goes through
    // the reconnect step.
    if (reply.error) {
        kx::Log_statement(logger) << "Error at server: " << kx::escape_control(reply.message) << std::endl;
        return send_disconnect();
    }
    kx::Log_statement(logger) << "Server response: " << kx::escape_control(reply.message) << std::endl;
    continuation();
}

void Client_connection::send_handshake() {
    write_uint(client_handshake_value, [this] {
        read_uint([this](std::uint32_t word) { check_handshake_reply(word); });
    });
}

void Client_connection::check_handshake_reply(std::uint32_t word) {
    if (word != server_handshake_reply) {
        kx::Log_statement(logger) << "Unrecognized handshake value" << std::endl;
        return send_disconnect();
    }
    kx::Log_statement(logger) << "Handshake successful" << std::endl;
    send_settings();
}

void Client_connection::send_settings() {
    // Each step of the opening exchange checks the flags again, because a stop may arrive between
    // replies.
    if (quit_requested || stop_requested) return send_disconnect();
    if (!settings) {
        // The coordinator refuses a start without settings; should one slip through, there is
        // nothing to hand over, so the peer is told to end and left alone.
        stop_requested = true;
        return send_disconnect();
    }
    kx::Log_statement(logger) << "Transfering the data and settings..." << std::endl;
    send_object(command_id::settings, *settings, [this] {
        read_reply([this] { send_host_list(); });
    });
}

void Client_connection::send_host_list() {
    if (quit_requested || stop_requested) return send_disconnect();
    // Set before the start request is sent, so counts_threads includes this peer from here on.
    active = true;
    Search_start start;
    start.hosts = relay_hosts;
    start.offset = session_arg1;
    start.stride = session_arg2;
    send_object(command_id::start_search, start, [this] {
        read_reply([this] {
            // The peer has taken the search: the next failure starts the retry pace afresh.
            failed_attempts = 0;
            dispatch_next_request();
        });
    });
}

// Each reply's continuation calls this again, so exactly one request is in flight at a time. The
// order is pause, then resume, then queued solutions, then a poll.
void Client_connection::dispatch_next_request() {
    if (!is_open()) return;
    if (stop_requested || quit_requested) return send_disconnect();
    busy = true;
    // When both pause and resume are set, pause goes first and resume follows on the next
    // dispatch.
    if (pause_requested) return send_pause();
    if (resume_requested) return send_unpause();
    Outgoing_solution item;
    if (pop_outgoing(item)) return send_solution(std::move(item));
    send_progress_request();
}

void Client_connection::send_pause() {
    write_uint(command_id::pause, [this] {
        read_reply([this] {
            pause_requested = false;
            dispatch_next_request();
        });
    });
}

void Client_connection::send_unpause() {
    write_uint(command_id::unpause, [this] {
        read_reply([this] {
            resume_requested = false;
            dispatch_next_request();
        });
    });
}

void Client_connection::send_solution(Outgoing_solution item) {
    Resume_solution request;
    request.text = std::move(item.text);
    request.age = item.age;
    send_object(command_id::resume_solution, request, [this] {
        read_reply([this] { dispatch_next_request(); });
    });
}

void Client_connection::send_progress_request() {
    write_uint(command_id::progress, [this] {
        // The progress reply is a plain frame parsed by reply_reader, not an Error_code record, so
        // it bypasses read_reply.
        read_frame([this](std::string text) {
            reply_reader.read(std::move(text));
            handle_progress(reply_reader.progress());
        });
    });
}

bool Client_connection::pop_outgoing(Outgoing_solution& item) {
    std::lock_guard<std::mutex> lock(outgoing_mutex);
    if (outgoing.empty()) return false;
    item = std::move(outgoing.front());
    outgoing.pop_front();
    return true;
}

void Client_connection::handle_progress(const evo::Search_progress& received) {
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        // The figures come from another machine: a negative count is taken as none.
        progress.evaluations = std::max<std::int64_t>(received.evaluations, 0);
        progress.generations = std::max<std::int64_t>(received.generations, 0);
        progress.active_threads = std::max(received.active_threads, 0);
        // Most items are already held, or covered by one held: those are not even copied.
        auto& front = progress.front;
        // An item is inserted only when no held item covers it, so repeated reports of the same
        // front add nothing.
        for (const auto& item : received.front.items)
            if (std::none_of(front.items.begin(), front.items.end(), [&](const auto& held) { return held.covers(item); }))
                front.insert(item);
    }
    // Cancelling before re-arming leaves a single pending poll, 100 ms out.
    poll_timer.cancel();
    poll_timer.expires_after(poll_interval);
    // A cancelled wait runs the dispatcher too, which does nothing once the socket is closed; a
    // wait left from before a reconnect does nothing at all.
    poll_timer.async_wait([weak = weak_from_this(), attempt = attempt_](const boost::system::error_code&) {
        auto self = weak.lock();
        // A wait whose attempt differs from the current attempt_ belongs to an earlier connection
        // period and is dropped.
        if (self && self->attempt_ == attempt) self->dispatch_next_request();
    });
    busy = true;
}

// The disconnect word is written, and then the reconnect step either ends the connection, when
// stop or quit is set, or moves to the next host.
void Client_connection::send_disconnect() {
    poll_timer.cancel();
    busy = false;
    write_uint(command_id::disconnect, [this] { reconnect_after_error(); });
}

}  // namespace net
