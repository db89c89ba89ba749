#pragma once
// One client of a TLS port: the TLS handshake as server, the handshake word, then the framed
// protocol's commands one at a time, each run through the client's own search coordinator.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>

#include "archive/error_code.hpp"
#include "archive/request_payloads.hpp"
#include "network/connection.hpp"
#include "network/logger.hpp"
#include "network/search_coordinator.hpp"
#include "server/lib/coordinated_connection.hpp"

namespace evo {
class Settings;
}

namespace net {

// What every TLS connection of a server is made with.
struct Server_connection_options {
    Peer_settings peers;                                     // the hosts a client's search may spread to
    std::chrono::milliseconds handshake_limit{30000};        // TLS handshake and handshake word together
    std::chrono::milliseconds settle_poll{1};                // first wait between looks at a pause or stop settling
    std::chrono::milliseconds settle_poll_max{16};           // the wait doubles up to this
    std::chrono::milliseconds stop_limit{30000};             // longest wait for a stop before peers are finished
    std::uint32_t max_frame_bytes = default_max_frame_bytes;  // largest frame a client may send
};

// What each failed command writes to the standard error stream before the error's text.
namespace command_failure {
inline constexpr char command[] = "Error handling command: ";
inline constexpr char remote_endpoint[] = "Error reading remote endpoint: ";
}  // namespace command_failure

// A command that asks the coordinator for something and answers once it has taken hold.
struct Settling_command;

class Server_connection : public Coordinated_connection, public Connection<Server_connection> {
public:
    // A closed connection on the server's TLS context, logging to log_target (the server's
    // logger) under the prefix "0.0.0.0" until the client's address is known.
    Server_connection(boost::asio::ssl::context& tls, std::ostream* log_target,
                      std::shared_ptr<const Server_connection_options> options);
    Server_connection(const Server_connection&) = delete;
    Server_connection& operator=(const Server_connection&) = delete;
    // Silent: mutes first, ends the coordinator's peers and closes the socket.
    ~Server_connection() override;

    // ---- what the server calls ----
    Socket& socket() override { return stream().lowest_layer(); }
    // Posts the TLS handshake to the event loop.
    void start() override;
    bool is_open() const override { return Connection::is_open(); }

    // ---- the session ----
    // Closes the socket and stops the coordinator; "Disconnected" when the socket was open.
    void disconnect();
    // The transport's error hook: the socket is closed already.
    void transport_failed(bool socket_was_open);

private:
    void begin_session();
    void read_handshake();
    void check_handshake(std::uint32_t value);
    void read_command();
    void dispatch_command(std::uint32_t id);

    void handle_start_search(Search_start request);
    void handle_settings(evo::Settings settings);
    void handle_resume_solution(Resume_solution request);
    void handle_progress();
    void handle_unpause();
    // Commands 201 and 203: a pause or a stop, answered once it has settled.
    void handle_pause();
    void handle_stop();
    void handle_unrecognized(std::uint32_t id);
    // Starts a pause or a stop and answers once it has settled.
    void begin_settling(const Settling_command& command);
    void try_settling(const Settling_command& command);
    // Logs the command's line and writes its success reply.
    void answer_settled(const Settling_command& command);
    // Runs step unless failure is set; either failure or an exception of step ends this connection
    // with the extraction error line.
    template <class F>
    void finish_step(std::exception_ptr failure, F step);

    // Writes the reply, then reads the next command id.
    void reply(const Error_code& code);
    // Runs step; an exception ends this connection alone, with its error line.
    template <class F>
    void guarded(F step);
    void cancel_timers() noexcept;

    std::shared_ptr<const Server_connection_options> options_;
    boost::asio::steady_timer handshake_timer_;
    boost::asio::steady_timer settle_timer_;
    std::chrono::steady_clock::time_point settle_started_;
    std::chrono::milliseconds settle_wait_{0};
};

// Makes server connections with these options, for the server's parts.
Tls_connection_factory server_connection_factory(Server_connection_options options = Server_connection_options());

}  // namespace net
