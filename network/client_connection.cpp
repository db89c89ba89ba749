#include "network/client_connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <atomic>
#include <chrono>
#include <utility>

#include "network/event_loop.hpp"
#include "network/log_escape.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "search/settings.hpp"

namespace net {

namespace {

constexpr std::chrono::seconds retry_delay(1);

std::atomic<Client_connection::Request_loop> request_loop{nullptr};

}  // namespace

std::shared_ptr<Client_connection> Client_connection::create(Tls_context_ptr tls, std::string host, int port,
                                                             const Host_list& relay, Settings_ptr settings,
                                                             std::ostream* log_target, int offset, int stride) {
    auto connection = std::make_shared<Client_connection>(Pass_key{}, std::move(tls), std::move(host), port, relay,
                                                          std::move(settings), log_target, offset, stride);
    connection->start();
    return connection;
}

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
      logger(log_target, kx::escape_control(peer_host)) {}

Client_connection::~Client_connection() {
    mute_log();
    close();
}

void Client_connection::set_request_loop(Request_loop loop) noexcept { request_loop.store(loop); }

void Client_connection::start() {
    if (active && (stop_requested || quit_requested)) {
        const bool was_open = close_stream();
        return reconnect(was_open ? Disconnect_line::write : Disconnect_line::silent);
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
    boost::asio::post(io_service_instance(), [weak = weak_from_this(), host = peer_host, port = peer_port] {
        if (auto self = weak.lock()) self->connect(host, port);
    });
}

bool Client_connection::ended_by_request() {
    if (!stop_requested && !quit_requested) return false;
    const bool was_open = close_stream();
    reconnect(was_open ? Disconnect_line::write : Disconnect_line::silent);
    return true;
}

void Client_connection::connect(std::string host, int port) {
    peer_host = std::move(host);
    peer_port = port;
    logger.set_prefix(kx::escape_control(peer_host));
    if (ended_by_request()) return;
    resolver.async_resolve(peer_host, std::to_string(peer_port),
                           [weak = weak_from_this()](const boost::system::error_code& error,
                                                     const boost::asio::ip::tcp::resolver::results_type& endpoints) {
                               if (auto self = weak.lock()) self->handle_resolve(error, endpoints);
                           });
}

void Client_connection::handle_resolve(const boost::system::error_code& error,
                                       const boost::asio::ip::tcp::resolver::results_type& endpoints) {
    if (ended_by_request()) return;
    if (error || endpoints.empty()) {
        kx::Log_statement(logger) << "Couldn't resolve host: "
                                  << (error ? error.message() : std::string("no address")) << std::endl;
        return reconnect(Disconnect_line::silent);
    }
    const auto& first = *endpoints.begin();
    kx::Log_statement(logger) << "Trying: " << kx::escape_control(first.host_name()) << ":" << first.service_name()
                              << " (" << first.endpoint() << ")" << std::endl;
    close_stream();
    boost::asio::async_connect(stream().lowest_layer(), endpoints,
                               [weak = weak_from_this()](const boost::system::error_code& e,
                                                         const boost::asio::ip::tcp::endpoint& endpoint) {
                                   if (auto self = weak.lock()) self->handle_connect(e, endpoint);
                               });
}

void Client_connection::handle_connect(const boost::system::error_code& error,
                                       const boost::asio::ip::tcp::endpoint& endpoint) {
    if (ended_by_request()) return;
    if (error) {
        kx::Log_statement(logger) << "Couldn't connect: " << error.message() << std::endl;
        const bool was_open = close_stream();
        return reconnect(was_open ? Disconnect_line::write : Disconnect_line::silent);
    }
    kx::Log_statement(logger) << "Connected to: " << endpoint << std::endl;
    // The peer must prove the name it was reached by, not merely hold a trusted certificate.
    stream().set_verify_callback(boost::asio::ssl::host_name_verification(peer_host));
    start_handshake(Tls_role::client, [this] { handshake_done(); });
}

void Client_connection::handshake_done() {
    if (ended_by_request()) return;
    if (const Request_loop loop = request_loop.load()) loop(*this);
}

void Client_connection::transport_failed(bool was_open) {
    reconnect(was_open ? Disconnect_line::write : Disconnect_line::silent);
}

void Client_connection::reconnect(Disconnect_line line) {
    poll_timer.cancel();
    retry_timer.cancel();
    busy = false;
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        progress.active_threads = 0;
    }
    if (line == Disconnect_line::write) kx::Log_statement(logger) << "Disconnected" << std::endl;
    if (!active || quit_requested || stop_requested) {
        active = false;
        quit_requested = true;
        stop_requested = true;
        return;
    }
    const bool other_hosts = !relay_hosts.empty();
    relay_hosts.emplace_back(std::move(peer_host), peer_port);
    peer_host = std::move(relay_hosts.front().first);
    peer_port = relay_hosts.front().second;
    relay_hosts.pop_front();
    kx::Log_statement(logger) << (other_hosts ? "Trying next host...\n" : "Retrying...\n");
    retry_timer.expires_after(retry_delay);
    // A cancelled wait runs the attempt too: its check of stop and quit ends the connection.
    retry_timer.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
        if (auto self = weak.lock()) self->connect(self->peer_host, self->peer_port);
    });
}

void Client_connection::close() {
    retry_timer.cancel();
    stop_requested = true;
    if (!is_open()) active = false;
    quit_requested = true;
    // A request in flight is abandoned with the socket: nothing could complete it while the
    // network thread waited here.
    const bool was_open = close_stream();
    reconnect(was_open ? Disconnect_line::write : Disconnect_line::silent);
    poll_timer.cancel();
    retry_timer.cancel();
}

void Client_connection::mute_log() {
    std::lock_guard<std::recursive_mutex> lock(kx::log_mutex());
    logger.mute();
}

}  // namespace net
