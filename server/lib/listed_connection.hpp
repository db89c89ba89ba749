#pragma once
// What the server asks of every connection it keeps in its lists, on the TLS ports and on the
// legacy port alike.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <ostream>

namespace net {

// Whether stopping a connection's client writes "Disconnected" to its log.
enum class Disconnect_log { silent, log };

class Listed_connection {
public:
    // The TCP socket beneath the connection (its lowest layer for a TLS stream).
    using Socket = boost::asio::ip::tcp::socket::lowest_layer_type;

    virtual ~Listed_connection() = default;

    // The socket the server accepts the client into and closes on teardown.
    virtual Socket& socket() = 0;
    // Runs the connection once its client has been accepted.
    virtual void start() = 0;
    // Whether its socket is open.
    virtual bool is_open() const = 0;
    // Whether it has a coordinator whose search is running.
    virtual bool is_searching() const = 0;
    // Stops its coordinator without waiting; logs "Disconnected" when asked. The socket stays.
    virtual void stop_client(Disconnect_log log) = 0;
    // Ends its coordinator at once: peer connections finished, local workers let go unjoined.
    virtual void close_client() = 0;
    // Silences its logger and its coordinator's for good.
    virtual void mute_log() = 0;
};

// Makes the connection of a TLS port: closed, its stream on the server's TLS context, logging to
// the server's logger. Both must outlive the accept; the logger target may be gone later, which
// is why the server mutes every connection before it goes.
using Tls_connection_factory =
    std::function<std::shared_ptr<Listed_connection>(boost::asio::ssl::context& tls, std::ostream* log)>;

}  // namespace net
