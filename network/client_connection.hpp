#pragma once
// The outgoing connection from this server to one peer server of a search's host list. Its
// coordinator talks to it only through the requests, queue and progress operations below; the
// connection resolves and connects the peer, verifies it over TLS, hands it the
// search (settings, then the relay hosts), relays pause, resume and solutions, polls its progress,
// and moves on to the next host of its relay list after a failure until it is told to end.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "archive/error_code.hpp"
#include "archive/progress_reply_reader.hpp"
#include "network/connection.hpp"
#include "network/host_list.hpp"
#include "network/logger.hpp"
#include "network/progress_merge.hpp"
#include "search/session/search_progress.hpp"

namespace evo {
class Settings;
}

namespace net {

// A TLS context shared by a coordinator and its peer connections, so that none outlives it.
using Tls_context_ptr = std::shared_ptr<boost::asio::ssl::context>;

// A solution waiting to be handed to the peer, oldest first.
struct Outgoing_solution {
    std::string text;      // the solution's equations as text
    std::int64_t age = 0;  // generations the solution has lived
};

// What the caller of the reconnect step found: an open socket it has just closed (the
// connection logs "Disconnected" and may try again), or a socket already closed (the
// connection ends for good, silently).
enum class Socket_was { open, closed };

// The wait before the attempt that follows the given number of consecutive failed ones (0 for
// the first retry): a second for the first ten, then doubling up to a minute.
std::chrono::seconds retry_delay(int failed_attempts) noexcept;

// How long a poll's progress reply is left to stand before the next request.
constexpr std::chrono::milliseconds poll_interval(100);

namespace detail {
// The connection's share of the TLS context. A base class ahead of the transport, so the context
// is released only after the TLS stream built on it.
struct Tls_context_share {
    Tls_context_ptr tls;
};
}  // namespace detail

class Client_connection : private detail::Tls_context_share, public Connection<Client_connection> {
    struct Pass_key {};

public:
    using Settings_ptr = boost::shared_ptr<const evo::Settings>;
    using Resolve_results = boost::asio::ip::tcp::resolver::results_type;
    // Receives the outcome of a name look-up: an error, or the addresses in the order to try them.
    using Resolve_handler = std::function<void(const boost::system::error_code&, const Resolve_results&)>;
    // Looks up host and service and calls the handler once, from the event loop.
    using Name_resolver = std::function<void(const std::string& host, const std::string& service, Resolve_handler)>;
    // What runs once the TLS handshake with the peer is done: the exchange of requests.
    using Request_loop = void (*)(Client_connection&);
    // The request exchange of the framed protocol, from the handshake word on; the default loop.
    static void protocol_loop(Client_connection& connection);

    // Makes a connection in one allocation and starts it; its first attempt runs from the event
    // loop, after this returns. The relay list is copied; log_target (the coordinator's logger)
    // must stay alive until the connection is muted.
    static std::shared_ptr<Client_connection> create(Tls_context_ptr tls, std::string host, int port,
                                                     const Host_list& relay, Settings_ptr settings,
                                                     std::ostream* log_target, int offset, int stride);

    // For create() alone.
    Client_connection(Pass_key, Tls_context_ptr tls, std::string host, int port, const Host_list& relay,
                      Settings_ptr settings, std::ostream* log_target, int offset, int stride);
    // Mutes the logger, then closes the connection.
    ~Client_connection();

    // Clears the request flags, empties the outgoing queue, marks the connection active and posts
    // the first attempt to the event loop.
    void start();
    // One connection attempt to host:port, which become the current peer; ends the connection
    // instead when stop or quit is set.
    void connect(std::string host, int port);
    // The step after a failure or a close: cancels the timers, clears busy and the active thread
    // count; ends the connection when it is inactive or stop or quit is set, otherwise moves on to
    // the next host of the relay list and tries it a second later.
    void reconnect(Socket_was socket);
    // Ends the connection at once: sets stop and quit, closes the socket without waiting for a
    // request in flight (it completes with an aborted error) and runs the reconnect step.
    void close();
    // Silences the logger for good.
    void mute_log();
    // The transport's error hook: the socket has been closed; reconnect.
    void transport_failed(bool was_open);
    // Closes the socket if it is open, then the reconnect step.
    void reconnect_after_error();

    // ---- what the coordinator asks of the connection ----
    // Asks the peer to pause; the request loop sends it next.
    void request_pause() noexcept { pause_requested = true; }
    // Asks the peer to resume.
    void request_resume() noexcept { resume_requested = true; }
    // Asks the peer to end its search; a connection whose socket is closed is active no more.
    void request_stop() noexcept;
    // Asks the connection to end; one whose socket is closed ends at once, silently.
    void request_quit();
    // Closes an open socket and runs the reconnect step, which logs "Disconnected"; nothing when
    // the socket is closed.
    void close_if_open();
    // Queues a solution to hand to the peer after those queued before it.
    void queue_solution(Outgoing_solution item);
    // Whether a search is handed to this peer and not stopped.
    bool is_active() const noexcept { return active; }
    // Whether the peer's active threads count in the tree's progress: it is open and active.
    bool counts_threads() const noexcept { return is_open() && active; }
    // Copies into out, under the progress lock, what merger would keep of the peer's progress.
    void copy_new_progress(const Progress_merger& merger, evo::Search_progress& out);

    // Replaces the process-wide request exchange run after each handshake; null restores the
    // protocol's own.
    static void set_request_loop(Request_loop loop) noexcept;

    // Sends the client handshake word and reads the answer.
    void send_handshake();
    // Goes on to the opening requests when the word is the server's reply, else disconnects.
    void check_handshake_reply(std::uint32_t word);
    // Request 300 with the settings and data.
    void send_settings();
    // Request 200 with the relay hosts and the two session arguments.
    void send_host_list();
    // Issues the next request of the loop: pause, resume, a queued solution, else a poll; a
    // stop or quit disconnects instead. Nothing when the socket is closed.
    void dispatch_next_request();
    // Request 201.
    void send_pause();
    // Request 202.
    void send_unpause();
    // Request 301 with one queued solution.
    void send_solution(Outgoing_solution item);
    // Request 401.
    void send_progress_request();
    // Moves the oldest queued solution into item; false when none is queued.
    bool pop_outgoing(Outgoing_solution& item);
    // Logs the reply and runs the continuation on success; disconnects on an error reply.
    template <class K>
    void handle_reply(Error_code reply, K continuation);
    // Stores the counters of a progress reply, merges its front into the peer's, and waits
    // before the next request.
    void handle_progress(const evo::Search_progress& received);
    // Writes 101 and, once written, closes and reconnects; no reply is read.
    void send_disconnect();

    boost::asio::ip::tcp::resolver resolver;  // resolves the current peer's name
    // How each attempt looks up the current peer: through resolver unless replaced before the
    // first attempt runs, so that a test can choose the addresses a name has.
    Name_resolver resolve_name;
    boost::asio::steady_timer poll_timer;     // the wait before the next progress poll
    boost::asio::steady_timer retry_timer;    // the wait before the next connection attempt
    std::mutex progress_mutex;                // guards progress
    std::string peer_host;                    // name of the current peer
    int peer_port;                            // port of the current peer
    bool active = false;                      // a search is handed to this peer and not stopped
    // The peer's last counters and active threads, and the union of every front it reported.
    evo::Search_progress progress;
    Settings_ptr settings;                   // the settings and data the peer is to search
    Host_list relay_hosts;                   // the rest of the group, for the peer to relay to
    bool pause_requested = false;            // the peer is to pause
    bool resume_requested = false;           // the peer is to resume
    bool stop_requested = false;             // the peer is to end its search; then this ends
    bool quit_requested = false;             // as stop: the connection is to end
    std::deque<Outgoing_solution> outgoing;  // solutions to hand on, under outgoing_mutex
    std::mutex outgoing_mutex;               // guards outgoing
    bool busy = false;                       // a request to the peer is in flight
    int session_arg1;                        // the offset of the peer's linear-fitting share
    int session_arg2;                        // the stride of the linear-fitting shares
    int failed_attempts = 0;                 // retries since the peer last took a search
    archive::Progress_reply_reader reply_reader;  // reads progress replies, reusing unchanged items
    kx::Logger logger;                       // prefixed with the current host

private:
    void handle_resolve(const boost::system::error_code& error,
                        const boost::asio::ip::tcp::resolver::results_type& endpoints);
    void handle_connect(const boost::system::error_code& error,
                        const boost::asio::ip::tcp::resolver::results_type& endpoints, std::size_t index);
    void try_endpoint(const boost::asio::ip::tcp::resolver::results_type& endpoints, std::size_t index);
    void handshake_done();
    // Ends the connection when stop or quit has been set meanwhile; true when it did.
    bool ended_by_request();
    // Moves the current peer to the back of the relay list and takes the front one.
    void rotate_host();
    // Waits before the next attempt, then connects to the peer current at the start of the wait.
    void wait_and_retry();
    // Reads one reply record and hands it to handle_reply.
    template <class K>
    void read_reply(K continuation);
    // Sends a request with one record; a record that cannot be written fails the connection.
    template <class R, class K>
    void send_object(std::uint32_t command, const R& record, K continuation);

    std::uint64_t attempt_ = 0;  // counts reconnects, so a wait of an earlier period does nothing
};

}  // namespace net
