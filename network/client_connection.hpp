#pragma once
// The outgoing connection from this server to one peer server of a search's host list. Its
// coordinator talks to it only through its request flags, its outgoing queue and its progress
// record; the connection resolves and connects the peer, verifies it over TLS, and moves on to
// the next host of its relay list after a failure until it is told to end.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "network/connection.hpp"
#include "network/host_list.hpp"
#include "network/logger.hpp"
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

// Whether the reconnect step writes "Disconnected": only when it has just closed an open socket.
enum class Disconnect_line { write, silent };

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
    // What runs once the TLS handshake with the peer is done: the exchange of requests.
    using Request_loop = void (*)(Client_connection&);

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
    void reconnect(Disconnect_line line);
    // Ends the connection at once: sets stop and quit, closes the socket without waiting for a
    // request in flight (it completes with an aborted error) and runs the reconnect step.
    void close();
    // Silences the logger for good.
    void mute_log();
    // The transport's error hook: the socket has been closed; reconnect.
    void transport_failed(bool was_open);

    // Replaces the process-wide request exchange run after each handshake (none by default).
    static void set_request_loop(Request_loop loop) noexcept;

    boost::asio::ip::tcp::resolver resolver;  // resolves the current peer's name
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
    kx::Logger logger;                       // prefixed with the current host

private:
    void handle_resolve(const boost::system::error_code& error,
                        const boost::asio::ip::tcp::resolver::results_type& endpoints);
    void handle_connect(const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint& endpoint);
    void handshake_done();
    // Ends the connection when stop or quit has been set meanwhile; true when it did.
    bool ended_by_request();
};

}  // namespace net
