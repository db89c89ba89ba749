#include "server/lib/program/server.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "network/event_loop.hpp"
#include "network/log_escape.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "network/tls_context.hpp"
#include "search/core_count.hpp"
#include "server/lib/program/connections_mutex.hpp"
#include "server/lib/program/server_shutdown_exception.hpp"

namespace net {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using boost::asio::ip::tcp;

// The first idle check comes 50 minutes after the server is built, then one every hour.
constexpr std::chrono::minutes first_idle_check{50};
constexpr std::chrono::hours idle_check_period{1};

// After an accept fails for want of descriptors or memory, the acceptor waits this long before
// trying again, twice as long after each further failure, up to the longest pause.
constexpr std::chrono::milliseconds first_accept_pause{100};
constexpr std::chrono::milliseconds longest_accept_pause{1000};

// Failures that accepting again at once would only repeat: the pending client stays queued in
// the listening socket until a descriptor or memory comes free.
bool lacks_resources(const boost::system::error_code& error) {
    if (error.category() != boost::system::system_category()) return false;
    const int value = error.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

// What sets each acceptor apart in an accept completion.
struct Listener_record {
    const char* error_text;  // written before the error's message when an accept fails
    bool total_line;         // whether the completion logs "Total connections: "
};

constexpr Listener_record listener_records[] = {
    {"Error accepting connection: ", true},
    {"Error accepting ssl connection: ", false},
    {"Error accepting Quorix connection: ", true},
};

// An acceptor opened for IPv4 with address reuse, bound and listening; throws the library's
// error, which names the failing step.
tcp::acceptor make_listener(const std::string& address, std::uint16_t port) {
    tcp::acceptor acceptor(io_service_instance());
    const tcp::endpoint endpoint(boost::asio::ip::make_address_v4(address), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    return acceptor;
}

// The TLS library's reason for a failure; its own text when the error category has none.
std::string tls_reason(const boost::system::error_code& error) {
    std::string text = error.message();
    if (text == "asio.ssl error") {
        char buffer[256];
        ERR_error_string_n(static_cast<unsigned long>(error.value()), buffer, sizeof buffer);
        text = buffer;
    }
    return text;
}

// The certificate and then the private key from one PEM file. A failure names the step, the file
// and the reason, which the TLS library alone often gives only as "asio.ssl error".
void load_certificate(boost::asio::ssl::context& tls, const std::string& file) {
    const auto refuse = [&](const char* step, const std::string& reason) {
        throw std::runtime_error(std::string(step) + ": " + kx::escape_control(file) + ": " + reason);
    };
    std::error_code folder_error;
    if (std::filesystem::is_directory(file, folder_error))
        refuse("use_certificate_file", std::error_code(EISDIR, std::generic_category()).message());
    if (std::FILE* in = std::fopen(file.c_str(), "rb"))
        std::fclose(in);
    else
        refuse("use_certificate_file", std::error_code(errno, std::generic_category()).message());
    boost::system::error_code error;
    tls.use_certificate_file(file, boost::asio::ssl::context::pem, error);
    if (error) refuse("use_certificate_file", "no certificate in PEM form (" + tls_reason(error) + ")");
    tls.use_private_key_file(file, boost::asio::ssl::context::pem, error);
    if (error) refuse("use_private_key_file", "no private key in PEM form that matches the certificate (" +
                                                  tls_reason(error) + ")");
}

// Closes the socket of a connection that will not be served and stops its client.
void drop(Listed_connection& connection) {
    auto& socket = connection.socket();
    const bool was_open = socket.is_open();
    if (was_open) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    connection.stop_client(was_open ? Disconnect_log::log : Disconnect_log::silent);
}

bool live(const Listed_connection& connection) { return connection.is_open() || connection.is_searching(); }

}  // namespace

Server_parts standard_server_parts(const Server_connection_options& options) {
    Server_parts parts;
    parts.make_tls_connection = server_connection_factory(options);
    parts.legacy.make_coordinator = coordinator_factory(options.peers);
    parts.legacy.max_frame_bytes = options.max_frame_bytes;
    return parts;
}

std::shared_ptr<Server> Server::create(const Server_options& options, Server_parts parts, std::ostream* log_target) {
    auto server = std::make_shared<Server>(Passkey{}, options, std::move(parts), log_target);
    // The starts hold the server weakly: one still queued when the server is gone does nothing.
    std::weak_ptr<Server> weak = server;
    boost::asio::post(io_service_instance(), [weak] {
        if (auto self = weak.lock()) self->start_accept(Tls_ports::both);
    });
    boost::asio::post(io_service_instance(), [weak] {
        if (auto self = weak.lock()) self->start_accept_legacy();
    });
    server->idle_timer_.expires_at(Idle_clock::now() + first_idle_check);
    server->wait_idle_timer();
    return server;
}

Server::Server(Passkey, const Server_options& options, Server_parts parts, std::ostream* log_target)
    : ssl_context_(make_tls_context()),
      acceptors_{make_listener("0.0.0.0", options.port), make_listener("0.0.0.0", options.ssl_port),
                 make_listener(options.quorix_address, options.quorix_port)},
      idle_timer_(io_service_instance()),
      shutdown_when_idle_(options.shutdown_when_idle == Idle_shutdown::on),
      logger_(log_target, std::string()),
      make_tls_connection_(std::move(parts.make_tls_connection)),
      legacy_parts_(std::make_shared<const Quorix_connection_parts>(std::move(parts.legacy))),
      accept_pause_timers_{boost::asio::steady_timer(io_service_instance()),
                           boost::asio::steady_timer(io_service_instance()),
                           boost::asio::steady_timer(io_service_instance())} {
    if (!make_tls_connection_ || !legacy_parts_->make_coordinator || legacy_parts_->commands == nullptr ||
        legacy_parts_->seed == nullptr)
        throw std::invalid_argument("a server needs its connection and coordinator makers");
    load_certificate(ssl_context_, options.certificate_file);

    kx::Log_statement banner(logger_);
    banner << "Quorix Dedicated Server 0.98.1 Beta" << " (build " << 1052 << ")\n"
           << "Using " << evo::effective_core_count() << " CPU cores\n"
           << "\n";
    if (shutdown_when_idle_) banner << "The system with shutdown (halt -f) when idle\n\n";
}

Server::~Server() {
    mute_connections();
    disconnect_all();
}

std::vector<std::shared_ptr<Listed_connection>>& Server::list_of(Listener listener) {
    return listener == legacy_port ? legacy_connections_ : connections_;
}

void Server::start_accept(Tls_ports ports) {
    Lock lock(connections_mutex());
    if (ports != Tls_ports::ssl_port) arm(tls_port);
    if (ports != Tls_ports::port) arm(tls_ssl_port);
}

void Server::start_accept_legacy() {
    Lock lock(connections_mutex());
    arm(legacy_port);
}

void Server::stop_listening() {
    Lock lock(connections_mutex());
    stopping_ = true;
    for (auto& acceptor : acceptors_) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    for (auto& timer : accept_pause_timers_) timer.cancel();
}

void Server::arm(Listener listener) {
    Lock lock(connections_mutex());
    if (stopping_) return;
    tcp::acceptor& acceptor = acceptors_[listener];
    // A pause already said why the acceptor waits; the accepts that end it are not news.
    if (accept_pause_[listener] == std::chrono::milliseconds::zero()) {
        const tcp::endpoint local = acceptor.local_endpoint();
        kx::Log_statement(logger_) << "Listening on: " << boost::asio::ip::host_name() << ":" << local.port()
                                   << " (" << local << ")" << std::endl;
    }
    std::shared_ptr<Listed_connection> connection;
    if (listener == legacy_port)
        connection = std::make_shared<Quorix_connection>(&logger_, legacy_parts_);
    else
        connection = make_tls_connection_(ssl_context_, &logger_);
    pending_[listener] = connection;
    // The completion holds the server weakly and the connection strongly; it does nothing once
    // the server is gone or its acceptor closed.
    acceptor.async_accept(connection->socket(), [weak = weak_from_this(), listener, connection](
                                                    const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error == boost::asio::error::operation_aborted) return;
        switch (listener) {
            case tls_port: return self->handle_accept(connection, error);
            case tls_ssl_port: return self->handle_accept_ssl(connection, error);
            default: return self->handle_accept_legacy(connection, error);
        }
    });
}

void Server::handle_accept(const std::shared_ptr<Listed_connection>& connection,
                           const boost::system::error_code& error) {
    accept_completed(tls_port, connection, error);
}

void Server::handle_accept_ssl(const std::shared_ptr<Listed_connection>& connection,
                               const boost::system::error_code& error) {
    accept_completed(tls_ssl_port, connection, error);
}

void Server::handle_accept_legacy(const std::shared_ptr<Listed_connection>& connection,
                                  const boost::system::error_code& error) {
    accept_completed(legacy_port, connection, error);
}

void Server::accept_completed(Listener listener, const std::shared_ptr<Listed_connection>& connection,
                              const boost::system::error_code& error) {
    Lock lock(connections_mutex());
    pending_[listener].reset();
    const Listener_record& record = listener_records[listener];
    if (stopping_) {
        drop(*connection);
        prune_connections();
        return;
    }
    if (error && lacks_resources(error)) {
        // Pruned as after every accept; only the lines wait for the end of the pause.
        drop(*connection);
        prune_connections();
        pause_accepting(listener, error);
        return;
    }
    accept_pause_[listener] = std::chrono::milliseconds::zero();
    if (error) {
        drop(*connection);
        kx::Log_statement(logger_) << record.error_text << error.message() << std::endl;
    } else {
        boost::system::error_code endpoint_error;
        const tcp::endpoint remote = connection->socket().remote_endpoint(endpoint_error);
        if (endpoint_error) {
            // The client left before it could be named: only its socket goes.
            drop(*connection);
            kx::Log_statement(logger_) << record.error_text << "remote_endpoint: " << endpoint_error.message()
                                       << std::endl;
        } else {
            kx::Log_statement(logger_) << "Accepted: " << remote << std::endl;
            list_of(listener).push_back(connection);
            connection->start();
        }
    }
    prune_connections();
    if (record.total_line)
        kx::Log_statement(logger_) << "Total connections: " << connections_.size() + legacy_connections_.size()
                                   << std::endl;
    arm(listener);
}

void Server::pause_accepting(Listener listener, const boost::system::error_code& error) {
    std::chrono::milliseconds& pause = accept_pause_[listener];
    if (pause == std::chrono::milliseconds::zero()) {
        pause = first_accept_pause;
        // One line for the whole episode: a failure per pause would flood the log.
        kx::Log_statement(logger_) << listener_records[listener].error_text << error.message()
                                   << "; accepting again after pauses of " << first_accept_pause.count()
                                   << " ms, doubling up to " << longest_accept_pause.count() << " ms" << std::endl;
    } else {
        pause = std::min(2 * pause, longest_accept_pause);
    }
    auto& timer = accept_pause_timers_[listener];
    timer.expires_after(pause);
    timer.async_wait([weak = weak_from_this(), listener](const boost::system::error_code& wait_error) {
        auto self = weak.lock();
        if (!self || wait_error == boost::asio::error::operation_aborted) return;
        self->arm(listener);
    });
}

void Server::prune_connections() {
    Lock lock(connections_mutex());
    for (auto* list : {&connections_, &legacy_connections_})
        for (std::size_t k = list->size(); k-- > 0;)
            if (!live(*(*list)[k])) list->erase(list->begin() + static_cast<std::ptrdiff_t>(k));
}

bool Server::has_live_connections() const {
    Lock lock(connections_mutex());
    for (const auto* list : {&connections_, &legacy_connections_})
        for (const auto& connection : *list)
            if (live(*connection)) return true;
    return false;
}

std::size_t Server::connection_count() const {
    Lock lock(connections_mutex());
    return connections_.size() + legacy_connections_.size();
}

void Server::disconnect_all() {
    {
        Lock lock(connections_mutex());
        stopping_ = true;
        for (auto* list : {&connections_, &legacy_connections_})
            for (const auto& connection : *list)
                if (connection->is_open()) {
                    boost::system::error_code ignored;
                    connection->socket().close(ignored);
                    connection->stop_client(Disconnect_log::log);
                }
        // Every coordinator finishes its peers at once and hands its local workers to a joiner,
        // which holds their search until they have ended: nothing here waits for them.
        for (auto* list : {&connections_, &legacy_connections_})
            for (const auto& connection : *list) connection->close_client();
    }
    Lock lock(connections_mutex());
    prune_connections();
    connections_.clear();
    legacy_connections_.clear();
}

void Server::wait_idle_timer() {
    // Held weakly: the wait cancelled by the server's destruction still completes in the loop
    // that the next server runs, and must not reach this one.
    idle_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error == boost::asio::error::operation_aborted) return;
        self->handle_idle_timer();
    });
}

void Server::handle_idle_timer() {
    Lock lock(connections_mutex());
    int active = 0;
    for (const auto* list : {&connections_, &legacy_connections_})
        for (const auto& connection : *list)
            if (connection->is_open() && connection->is_searching()) ++active;
    kx::Log_statement(logger_) << "Server has " << active << " active connection" << (active > 1 ? "s" : "")
                               << std::endl;
    if (active == 0 && shutdown_when_idle_) {
        kx::Log_statement(logger_) << "Server is inactive, shutting down before next hour begins" << std::endl;
        throw server_shutdown_exception("Shutdown");
    }
    // From the previous expiry, not from now, so that a late check does not shift the schedule.
    idle_timer_.expires_at(idle_timer_.expiry() + idle_check_period);
    wait_idle_timer();
}

void Server::mute_connections() {
    Lock lock(connections_mutex());
    {
        std::lock_guard<std::recursive_mutex> log_lock(kx::log_mutex());
        logger_.mute();
    }
    for (const auto* list : {&connections_, &legacy_connections_})
        for (const auto& connection : *list) connection->mute_log();
    for (const auto& connection : pending_)
        if (connection) connection->mute_log();
}

}  // namespace net
