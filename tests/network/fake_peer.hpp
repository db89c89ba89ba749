/*
 * Fake_peer owns the TLS context and a loopback acceptor, and keeps exactly one accept pending;
 * each accepted socket becomes a Fake_session numbered in order of acceptance, and all of them
 * write into one shared Peer_record. A session performs the server side of the TLS handshake,
 * records whether it was resumed, reads the hello word and answers with the script's word, then
 * loops reading command words, noting each one and answering through the script. Only the most
 * recently accepted session is kept in current_, so drop() and the destructor close that
 * connection alone.
 */
#pragma once
// A scripted peer server on loopback TLS: it accepts any number of connections one after another,
// answers the handshake word and every request as its script says, and keeps a transcript of
// what arrived on which connection.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/error_code.hpp"
#include "archive/request_payloads.hpp"
#include "network/connection.hpp"
#include "network/protocol_words.hpp"
#include "search/session/search_progress.hpp"
#include "tests/network/loopback_tls.hpp"

namespace kx_test {

// What the fake peer answers.
struct Peer_script {
    std::uint32_t handshake_reply = net::server_handshake_reply;  // the word answered to any hello
    // The reply to 300, 200, 201, 202 and 301: the command and how often it came before.
    std::function<net::Error_code(std::uint32_t command, int earlier)> reply = [](std::uint32_t command, int) {
        return net::make_success("ok " + std::to_string(command));
    };
    // A progress request carries no payload, so this answer does not depend on how often it was
    // asked.
    std::function<evo::Search_progress()> progress = [] { return evo::Search_progress(); };  // reply to 401
};

// One line of the transcript.
struct Peer_event {
    int connection;  // 0 for the first accepted connection
    std::string what;  // "hello", "300", "200 host:port,... offset stride", "301 text age", "closed", ...
    // Taken from steady_clock when the event is noted.
    std::chrono::steady_clock::time_point at;
};

struct Peer_record {
    Peer_script script;
    std::vector<Peer_event> events;
    // Appended as each TLS handshake completes, so an entry's index follows completion order; when
    // connections are made one after another, that order matches the connection number.
    std::vector<bool> resumed;  // per connection: whether its TLS session was resumed

    // Counts only whole matches, so "200" does not match a noted "200 h0:443 0 1".
    int count(const std::string& what) const {
        int n = 0;
        for (const auto& e : events) n += e.what == what;
        return n;
    }
    // The events of one connection, in order.
    std::vector<std::string> of(int connection) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.connection == connection) out.push_back(e.what);
        return out;
    }
};

// A net::Connection with itself as the template argument; it supplies begin() to start the
// exchange and transport_failed() to note the end.
class Fake_session : public net::Connection<Fake_session> {
public:
    Fake_session(boost::asio::ssl::context& tls, std::shared_ptr<Peer_record> record, int index)
        : Connection(tls, nullptr), record_(std::move(record)), index_(index) {}

    // The reply word is written even after a bad hello, and commands are read after it either way.
    void begin() {
        start_handshake(net::Tls_role::server, [this] {
            // OpenSSL returns 1 here only when the handshake reused an earlier session.
            record_->resumed.push_back(SSL_session_reused(stream().native_handle()) == 1);
            read_uint([this](std::uint32_t word) {
                note(word == net::client_handshake_value ? "hello" : "bad hello");
                write_uint(record_->script.handshake_reply, [this] { read_command(); });
            });
        });
    }
    // The flag is ignored, so every transport failure is noted as the same "closed".
    void transport_failed(bool) { note("closed"); }

private:
    void note(std::string what) {
        record_->events.push_back({index_, std::move(what), std::chrono::steady_clock::now()});
    }
    int earlier(std::uint32_t command) const {
        int n = 0;
        // Counts events whose text begins with the command's digits, including the one just noted,
        // which the final minus one removes.
        for (const auto& e : record_->events) n += e.what.rfind(std::to_string(command), 0) == 0;
        return n - 1;
    }
    void reply(std::uint32_t command) {
        write_objects(record_->script.reply(command, earlier(command)), [this] { read_command(); });
    }
    void read_command() {
        read_uint([this](std::uint32_t command) {
            switch (command) {
                case net::command_id::settings:
                    // The frame's text is discarded; only its arrival is noted.
                    return read_frame([this](std::string) {
                        note("300");
                        reply(net::command_id::settings);
                    });
                case net::command_id::start_search:
                    return read_object<net::Search_start>([this](net::Search_start start) {
                        std::string hosts;
                        for (const auto& h : start.hosts)
                            hosts += (hosts.empty() ? "" : ",") + h.first + ":" + std::to_string(h.second);
                        note("200 " + hosts + " " + std::to_string(start.offset) + " " +
                             std::to_string(start.stride));
                        reply(net::command_id::start_search);
                    });
                case net::command_id::resume_solution:
                    return read_object<net::Resume_solution>([this](net::Resume_solution s) {
                        note("301 " + s.text + " " + std::to_string(s.age));
                        reply(net::command_id::resume_solution);
                    });
                case net::command_id::progress:
                    note("401");
                    return write_objects(record_->script.progress(), [this] { read_command(); });
                case net::command_id::disconnect:
                    // No reply is written for a disconnect.
                    note("101");
                    return read_command();  // only the close may follow
                default:
                    // Commands with no case of their own, such as 201 and 202, are noted by their
                    // number and answered by the script.
                    note(std::to_string(command));
                    return reply(command);
            }
        });
    }

    // Shared with the Fake_peer and with every other session, so all connections add to one
    // transcript.
    std::shared_ptr<Peer_record> record_;
    int index_;
};

class Fake_peer {
public:
    // Accepting begins at once, so a client can connect as soon as port() is read.
    explicit Fake_peer(const Test_certificate& cert, Peer_script script = Peer_script())
        : tls_(std::make_shared<boost::asio::ssl::context>(server_context(cert))),
          acceptor_(std::make_shared<boost::asio::ip::tcp::acceptor>(loopback_acceptor(net::io_service_instance()))) {
        record_->script = std::move(script);
        accept();
    }
    ~Fake_peer() {
        boost::system::error_code ignored;
        // Closing the acceptor makes the pending accept complete with an error, and its handler
        // then returns without arming another.
        acceptor_->close(ignored);
        if (current_) current_->close_stream();
    }
    // The port the loopback acceptor was bound to, which clients connect to.
    int port() const { return acceptor_->local_endpoint().port(); }
    Peer_record& operator*() { return *record_; }
    Peer_record* operator->() { return record_.get(); }
    // Closes the connection in use, as a peer that goes away.
    void drop() {
        // current_ keeps pointing at the closed session afterwards, so a second drop closes the
        // same stream again.
        if (current_) current_->close_stream();
    }

private:
    void accept() {
        // The index is taken before the accept completes; because only one accept is pending at a
        // time, indexes still follow the order of acceptance.
        auto session = std::make_shared<Fake_session>(*tls_, record_, next_++);
        acceptor_->async_accept(session->stream().lowest_layer(),
                                [this, session, acceptor = acceptor_](const boost::system::error_code& error) {
                                    if (error) return;
                                    current_ = session;
                                    session->begin();
                                    // The next accept is armed only after this session has begun.
                                    accept();
                                });
    }

    std::shared_ptr<Peer_record> record_ = std::make_shared<Peer_record>();
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<Fake_session> current_;
    int next_ = 0;
};

}  // namespace kx_test
