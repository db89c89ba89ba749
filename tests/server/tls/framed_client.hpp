#pragma once
// A blocking client of the framed protocol over real TLS, a server that serves the protocol with
// the real connection and coordinator, and the records a client sends.

#include <boost/asio/ssl.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/settings_archive.hpp"
#include "network/frame_codec.hpp"
#include "network/message_text.hpp"
#include "network/protocol_words.hpp"
#include "search/core_count.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"
#include "server/lib/tls/server_connection.hpp"
#include "tests/server/server_test_support.hpp"

namespace kx_test {

class Framed_client {
public:
    // Connects and runs the TLS handshake, trusting the test certificate for localhost.
    Framed_client(std::uint16_t port, const Test_certificate& cert) : Framed_client(port, cert.pem_path()) {}
    // The same, trusting the certificate in a PEM file, such as the one a started program made.
    Framed_client(std::uint16_t port, const std::string& trust_file)
        : tls_(trusting(trust_file)), stream_(io_, tls_) {
        stream_.lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream_.lowest_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        stream_.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
        stream_.handshake(boost::asio::ssl::stream_base::client);
    }
    // Connects and exchanges the handshake words; throws when the reply is not the server's.
    static std::unique_ptr<Framed_client> greeted(std::uint16_t port, const Test_certificate& cert) {
        return greeted(port, cert.pem_path());
    }
    static std::unique_ptr<Framed_client> greeted(std::uint16_t port, const std::string& trust_file) {
        auto client = std::make_unique<Framed_client>(port, trust_file);
        client->send_word(net::client_handshake_value);
        if (client->receive_word() != net::server_handshake_reply) throw std::runtime_error("wrong handshake reply");
        return client;
    }

    void send(const Bytes& bytes) { boost::asio::write(stream_, boost::asio::buffer(bytes)); }
    void send_word(std::uint32_t value) {
        Bytes out;
        net::append_word(out, value);
        send(out);
    }
    // A request frame of the archive text.
    void send_request(std::uint32_t id, const std::string& text) {
        Bytes out;
        net::append_request_frame(out, id, text);
        send(out);
    }
    template <class R>
    void send_record(std::uint32_t id, const R& record) {
        send_request(id, net::to_message_text(record));
    }
    Bytes receive(std::size_t n) {
        Bytes out(n);
        boost::asio::read(stream_, boost::asio::buffer(out));
        return out;
    }
    std::uint32_t receive_word() { return net::get_word(receive(4).data()); }
    // One reply frame's archive text; checks that the payload begins with the text's length.
    std::string receive_reply_text() {
        const Bytes payload = receive(receive_word());
        std::string text = net::uncompress_payload(payload.data(), payload.size(), net::default_max_frame_bytes);
        if (payload.size() < 4 || net::get_word(payload.data()) != text.size())
            throw std::runtime_error("the reply's raw length is not the text's");
        return text;
    }
    template <class R>
    R receive_reply() {
        R record;
        net::from_message_text(receive_reply_text(), record);
        return record;
    }
    // Sends a bare command and reads its reply record.
    template <class R = net::Error_code>
    R command(std::uint32_t id) {
        send_word(id);
        return receive_reply<R>();
    }
    // Sends a request with its record and reads the reply record.
    template <class Q>
    net::Error_code request(std::uint32_t id, const Q& record) {
        send_record(id, record);
        return receive_reply<net::Error_code>();
    }
    // True when the server has closed its end without sending anything more.
    bool closed_by_server() {
        unsigned char byte;
        boost::system::error_code error;
        const std::size_t n = boost::asio::read(stream_, boost::asio::buffer(&byte, 1), error);
        return n == 0 && error;
    }

private:
    static boost::asio::ssl::context trusting(const std::string& trust_file) {
        auto context = net::make_tls_context();
        context.set_verify_mode(boost::asio::ssl::verify_peer);
        context.load_verify_file(trust_file);
        return context;
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// A second client that polls progress until stopped, to show that one client's fault leaves
// the others alone.
class Progress_poller {
public:
    Progress_poller(std::uint16_t port, const Test_certificate& cert) : Progress_poller(port, cert.pem_path()) {}
    Progress_poller(std::uint16_t port, const std::string& trust_file)
        : client_(Framed_client::greeted(port, trust_file)), thread_([this] {
              try {
                  while (!stop_) {
                      client_->command<evo::Search_progress>(net::command_id::progress);
                      ++polls_;
                  }
              } catch (const std::exception&) {
                  failed_ = true;
              }
          }) {}
    ~Progress_poller() { finish(); }
    // Stops polling; true when every poll was answered and there were some.
    bool finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return !failed_ && polls_ > 0;
    }
    int polls() const { return polls_; }

private:
    std::unique_ptr<Framed_client> client_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> polls_{0};
    std::thread thread_;
};

// A server on port 0 everywhere with a fresh certificate and the standard parts; the connections
// it made are kept for inspection once their lines are seen in the log.
class Framed_server_fixture {
public:
    explicit Framed_server_fixture(net::Server_connection_options connection_options = {}) {
        evo::cores_override = 2;
        evo::set_worker_priority(evo::Worker_priority::unchanged);
        net::Server_options options;
        options.port = options.ssl_port = options.quorix_port = 0;
        options.certificate_file = cert.pem_path();
        net::Server_parts parts = net::standard_server_parts(connection_options);
        parts.make_tls_connection = [this, inner = std::move(parts.make_tls_connection)](
                                        boost::asio::ssl::context& tls, std::ostream* log) {
            auto made = inner(tls, log);
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::static_pointer_cast<net::Server_connection>(made));
            return made;
        };
        server = net::Server::create(options, std::move(parts), log.target());
        loop.emplace();
        if (!log.wait_for("Listening on: ", 3)) throw std::runtime_error("the server did not start listening");
    }
    ~Framed_server_fixture() {
        loop.reset();
        server.reset();
        drain_loop();
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::cores_override = 0;
    }
    std::uint16_t port() const { return listening_port(log, 0); }
    std::uint16_t ssl_port() const { return listening_port(log, 1); }
    // The k-th connection made (each accept makes the next one ahead of its client), if alive.
    std::shared_ptr<net::Server_connection> connection(std::size_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        return k < connections_.size() ? connections_[k].lock() : nullptr;
    }

    Test_certificate cert;
    Log_capture log;
    std::shared_ptr<net::Server> server;
    std::optional<Loop_thread> loop;

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<net::Server_connection>> connections_;
};

// Settings of a search for y = 2 x0 + 3 over rows x0 = 0 .. rows - 1 (variables y and x0,
// target y = f0(x0)), on the given number of islands.
// Installs the target variable y = f0(variable x); returns the refusal, empty when accepted.
inline std::string set_call_target(evo::Settings& s, int y, int x) {
    math::Op call(math::op::CALL);
    call.index = 0;
    return s.set_target(math::Expression(math::Op(math::op::EQUATION_EQUAL),
                                         {math::Expression(math::Op::var(y)), math::Expression(call, {math::Expression(math::Op::var(x))})}));
}

inline evo::Settings linear_settings(int rows = 20, int islands = 1) {
    evo::Settings s;
    s.context.add_variable("y", 0);
    s.context.add_variable("x0", 1);
    s.variable_options.resize(2);
    math::Data_series d(rows, 2);
    for (int r = 0; r < rows; ++r) {
        d.columns(r, 1) = r;
        d.columns(r, 0) = 2.0 * r + 3.0;
    }
    s.raw_data.series.push_back(d);
    const std::string refusal = set_call_target(s, 0, 1);
    if (!refusal.empty()) throw std::runtime_error(refusal);
    s.island_count = islands;
    return s;
}

}  // namespace kx_test
