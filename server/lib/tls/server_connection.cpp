#include "server/lib/tls/server_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

#include "network/log_escape.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "network/protocol_words.hpp"
#include "network/transport_error.hpp"
#include "search/settings.hpp"

namespace net {

// A pause or a stop: the coordinator is asked again at every look, since a peer that joins late
// must hear it too, until the request has taken hold; a stop that has not after the limit has its
// peers finished at once.
struct Settling_command {
    void (Client::*request)();       // asked at every look
    bool (*settled)(Client& client);  // whether the answer may go out
    void (Client::*force)();         // after the limit: makes it settle; null to answer as it stands
    const char* log_line;            // written before the answer
    const char* reply;               // the success text
};

namespace {

// A pause without any search has nothing to wait for: it answers at once, with success, because
// an error would make a relaying peer start its search again.
const Settling_command* pause_command() {
    static const Settling_command command{
        &Client::pause, [](Client& c) { return !c.is_searching() || c.is_paused(); }, nullptr, "Paused search",
        "Paused search successfully"};
    return &command;
}

const Settling_command* stop_command() {
    static const Settling_command command{
        &Client::end_search, [](Client& c) { return !c.is_searching(); }, &Client::close, "Stopped search",
        "Stopped search successfully"};
    return &command;
}

}  // namespace

Server_connection::Server_connection(boost::asio::ssl::context& tls, std::ostream* log_target,
                                     std::shared_ptr<const Server_connection_options> options)
    : Coordinated_connection(log_target),
      Connection(tls, &logger_),
      options_(std::move(options)),
      handshake_timer_(stream().get_executor()),
      settle_timer_(stream().get_executor()) {
    set_max_frame_bytes(options_->max_frame_bytes);
}

Server_connection::~Server_connection() {
    tear_down([this] {
        cancel_timers();
        return close_stream();
    });
}

void Server_connection::start() {
    boost::asio::post(stream().get_executor(), [self = shared_from_this()] { self->begin_session(); });
}

void Server_connection::disconnect() {
    cancel_timers();
    socket_closed(close_stream());
    release_client_data();
}

void Server_connection::transport_failed(bool socket_was_open) {
    cancel_timers();
    socket_closed(socket_was_open);
    release_client_data();
}

void Server_connection::cancel_timers() noexcept {
    boost::system::error_code ignored;
    handshake_timer_.cancel(ignored);
    settle_timer_.cancel(ignored);
}

template <class F>
void Server_connection::guarded(F step) {
    try {
        step();
    } catch (const std::exception& e) {
        report_transport_error(command_failure::command, e.what());
        disconnect();
    }
}

// ---- handshake ----

void Server_connection::begin_session() {
    // A client that never finishes its handshake must not hold a connection for ever.
    handshake_timer_.expires_after(options_->handshake_limit);
    handshake_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || !self->Connection::is_open() || self->client_) return;
        kx::Log_statement(self->logger_) << "Handshake not completed within "
                                         << self->options_->handshake_limit.count() << " ms" << std::endl;
        self->disconnect();
    });
    start_handshake(Tls_role::server, [this] { guarded([this] { read_handshake(); }); });
}

void Server_connection::read_handshake() {
    boost::system::error_code error;
    const auto remote = socket().remote_endpoint(error);
    if (error) {
        report_transport_error(command_failure::remote_endpoint, error.message());
        return disconnect();
    }
    logger_.set_prefix(remote.address().to_string());
    read_uint([this](std::uint32_t value) { guarded([&] { check_handshake(value); }); });
}

void Server_connection::check_handshake(std::uint32_t value) {
    if (value != client_handshake_value) {
        kx::Log_statement(logger_) << "Invalid handshake: " << value << std::endl;
        return disconnect();
    }
    boost::system::error_code ignored;
    handshake_timer_.cancel(ignored);
    client_ = std::make_shared<Client>(&logger_, options_->peers);
    write_uint(server_handshake_reply, [this] { read_command(); });
}

// ---- commands ----

void Server_connection::read_command() {
    read_uint([this](std::uint32_t id) { guarded([&] { dispatch_command(id); }); });
}

void Server_connection::dispatch_command(std::uint32_t id) {
    switch (id) {
        case command_id::disconnect:
            stop_client(Disconnect_log::silent);
            return disconnect();
        case command_id::start_search:
            return read_object<Search_start>([this](Search_start r) { handle_start_search(std::move(r)); });
        case command_id::pause:
            return handle_pause();
        case command_id::unpause:
            return handle_unpause();
        case command_id::stop:
            return handle_stop();
        case command_id::settings:
            return read_object<evo::Settings>([this](evo::Settings s) { handle_settings(std::move(s)); });
        case command_id::resume_solution:
            return read_object<Resume_solution>([this](Resume_solution r) { handle_resume_solution(std::move(r)); });
        case command_id::progress:
            return handle_progress();
        default:
            return handle_unrecognized(id);
    }
}

void Server_connection::reply(const Error_code& code) {
    write_objects(code, [this] { read_command(); });
}

void Server_connection::handle_start_search(Search_start request) {
    try {
        // The last search's workers end off the loop; the reply follows once the new ones run.
        client_->start_search_then(request.hosts, 2, Local_search::run, request.offset, request.stride,
                                   [self = shared_from_this()](std::exception_ptr failure) {
                                       self->finish_step(failure, [&] {
                                           kx::Log_statement(self->logger_) << "Started search" << std::endl;
                                           self->reply(make_success("Started search successfully"));
                                       });
                                   });
    } catch (const Search_refused& refused) {
        // Nothing was started; the client hears why and may send better settings or hosts.
        kx::Log_statement(logger_) << "Refused to start search: " << kx::escape_control(refused.what())
                                   << std::endl;
        return reply(make_error(refused.what()));
    }
}

template <class F>
void Server_connection::finish_step(std::exception_ptr failure, F step) {
    // A step finished off the loop fails as the read chain it belongs to would have.
    try {
        if (failure) std::rethrow_exception(failure);
        step();
    } catch (const std::exception& e) {
        report_transport_error(transport_failure::extract, e.what());
        disconnect();
    }
}

void Server_connection::handle_settings(evo::Settings settings) {
    if (client_->is_searching()) {
        kx::Log_statement(logger_) << "Ignored set settings command, search already running" << std::endl;
        return reply(make_error("Cannot apply settings while a search is in progress"));
    }
    client_->set_settings(Client::Settings_ptr(boost::make_shared<evo::Settings>(std::move(settings))));
    kx::Log_statement(logger_) << "Received the data and settings" << std::endl;
    reply(make_success("Received the data and settings successfully"));
}

void Server_connection::handle_resume_solution(Resume_solution request) {
    client_->resume_solution(request.text, request.age);
    kx::Log_statement(logger_) << "Resumed solution" << std::endl;
    reply(make_success("Resumed solution successfully"));
}

void Server_connection::handle_progress() {
    write_objects(client_->get_progress(), [this] { read_command(); });
}

void Server_connection::handle_unpause() {
    client_->unpause_then([self = shared_from_this()](std::exception_ptr failure) {
        self->finish_step(failure, [&] {
            kx::Log_statement(self->logger_) << "Unpaused search" << std::endl;
            self->reply(make_success("Unpaused search successfully"));
        });
    });
}

void Server_connection::handle_pause() { begin_settling(*pause_command()); }

void Server_connection::handle_stop() { begin_settling(*stop_command()); }

void Server_connection::handle_unrecognized(std::uint32_t id) {
    kx::Log_statement(logger_) << "Unrecognized command id: " << id << std::endl;
    write_objects(make_error("Unrecognized command id"), [this] { disconnect(); });
}

void Server_connection::begin_settling(const Settling_command& command) {
    settle_started_ = std::chrono::steady_clock::now();
    settle_wait_ = options_->settle_poll;
    try_settling(command);
}

void Server_connection::try_settling(const Settling_command& command) {
    Client& client = *client_;
    (client.*command.request)();
    if (!command.settled(client)) {
        if (std::chrono::steady_clock::now() - settle_started_ < options_->stop_limit) {
            // Looked at again after a short wait, doubled each time up to a few hundredths of a
            // second, so that a quick stop is answered quickly and a long one costs the network
            // thread next to nothing; a connection closed meanwhile stops looking.
            settle_timer_.expires_after(settle_wait_);
            settle_wait_ = std::min(2 * settle_wait_, std::max(options_->settle_poll_max, options_->settle_poll));
            settle_timer_.async_wait([weak = weak_from_this(), &command](const boost::system::error_code& error) {
                auto self = weak.lock();
                if (error || !self || !self->Connection::is_open()) return;
                self->guarded([&] { self->try_settling(command); });
            });
            return;
        }
        if (command.force != nullptr) {
            kx::Log_statement(logger_) << "Search did not stop within " << options_->stop_limit.count()
                                       << " ms; its peers were finished" << std::endl;
            (client.*command.force)();
            // The local workers are not waited for here but on a joiner; the answer follows
            // once they have ended.
            return client.when_local_workers_end([self = shared_from_this(), &command](std::exception_ptr failure) {
                self->finish_step(failure, [&] { self->answer_settled(command); });
            });
        }
    }
    answer_settled(command);
}

void Server_connection::answer_settled(const Settling_command& command) {
    kx::Log_statement(logger_) << command.log_line << std::endl;
    reply(make_success(command.reply));
}

Tls_connection_factory server_connection_factory(Server_connection_options options) {
    auto shared = std::make_shared<const Server_connection_options>(std::move(options));
    return [shared](boost::asio::ssl::context& tls, std::ostream* log) -> std::shared_ptr<Listed_connection> {
        return std::make_shared<Server_connection>(tls, log, shared);
    };
}

}  // namespace net
