#pragma once
// A server on the process-wide event loop, run by a thread of its own, with stand-ins for the
// search coordinator and the TLS connection, blocking clients and a readable log.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <pthread.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/connection.hpp"
#include "network/event_loop.hpp"
#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "server/lib/legacy/legacy_framing.hpp"
#include "network/search_coordinator.hpp"
#include "server/lib/program/server.hpp"
#include "tests/network/loopback_tls.hpp"

namespace kx_test {

using Bytes = std::vector<unsigned char>;

// A coordinator whose search runs while `searching` is set; closing it ends the search unless
// it is told that its workers never stop. It takes the place of the whole search behind a
// connection: nothing of the real coordinator's peers or session runs.
class Stub_coordinator : public net::Client {
public:
    Stub_coordinator() : net::Client(&nowhere()) {}

    std::atomic<bool> searching{false};       // whether a search runs
    std::atomic<bool> stops_on_close{true};   // whether close() ends the search
    std::atomic<int> disconnects{0};          // calls of disconnect()
    std::atomic<int> closes{0};               // calls of close()
    evo::Search_progress report;              // what get_progress hands out

    void disconnect() override { ++disconnects; }
    void close() override {
        ++closes;
        if (stops_on_close) searching = false;
    }
    bool is_searching() const override { return searching; }
    bool has_open_peer() const override { return false; }
    void mute_log() override {}
    evo::Search_progress get_progress() override { return report; }
    void start_search_from_text_then(std::string hosts, int groups, net::Local_search local, int offset, int stride,
                                     Continuation then) override {
        if (!refuse_start.empty()) throw net::Search_refused(refuse_start);
        starts.push_back({std::move(hosts), groups, local, offset, stride});
        searching = true;
        then(nullptr);
    }
    void pause() override { ++pauses; }
    void end_search() override {
        ++ends;
        searching = false;
    }
    void immigrate(const evo::Solution& solution, std::int64_t age) override {
        std::lock_guard<std::mutex> lock(mutex);
        immigrated.emplace_back(solution, age);
    }
    // Draws the members in turn, from the first again after the last.
    std::vector<evo::Individual<evo::Solution>> random_individuals(std::size_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<evo::Individual<evo::Solution>> drawn(count);
        for (std::size_t k = 0; k < count && !members.empty(); ++k) drawn[k] = members[k % members.size()];
        return drawn;
    }
    // What immigrate() received so far.
    std::vector<std::pair<evo::Solution, std::int64_t>> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return immigrated;
    }

    // The arguments of one start.
    struct Start {
        std::string hosts;
        int groups;
        net::Local_search local;
        int offset;
        int stride;
    };
    Settings_ptr& held_settings = settings;                // the last settings set
    std::vector<Start> starts;                              // every start, in order
    std::string refuse_start;                               // when set, starts throw it as their refusal
    std::atomic<int> pauses{0};                             // calls of pause()
    std::atomic<int> ends{0};                               // calls of end_search()
    std::vector<evo::Individual<evo::Solution>> members;   // what random_individuals() draws; set before use

private:
    // Where the coordinator's own logger writes: nowhere.
    static std::ostream& nowhere() {
        static std::ostream stream(nullptr);
        return stream;
    }

    std::mutex mutex;
    std::vector<std::pair<evo::Solution, std::int64_t>> immigrated;  // what immigrate() received, in order
};

// Makes stub coordinators and keeps them, in the order the connections started.
struct Coordinator_pool {
    std::mutex mutex;
    std::vector<std::shared_ptr<Stub_coordinator>> made;

    net::Coordinator_factory factory() {
        return [this](std::ostream*) {
            auto c = std::make_shared<Stub_coordinator>();
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(c);
            return c;
        };
    }
    std::shared_ptr<Stub_coordinator> at(std::size_t k) {
        std::lock_guard<std::mutex> lock(mutex);
        return k < made.size() ? made[k] : nullptr;
    }
};

// A TLS connection that runs the server's handshake, logs how it went and closes.
class Stub_tls_connection : public net::Connection<Stub_tls_connection>, public net::Listed_connection {
public:
    Stub_tls_connection(boost::asio::ssl::context& tls, std::ostream* log)
        : Connection(tls, log), logger_(log, "tls") {}
    ~Stub_tls_connection() override { logger_.mute(); }

    Socket& socket() override { return stream().lowest_layer(); }
    void start() override {
        start_handshake(net::Tls_role::server, [this] {
            kx::Log_statement(logger_) << "Handshake done" << std::endl;
            close_stream();
        });
    }
    bool is_open() const override { return Connection::is_open(); }
    bool is_searching() const override { return false; }
    void stop_client(net::Disconnect_log log) override {
        if (log == net::Disconnect_log::log) kx::Log_statement(logger_) << "Disconnected" << std::endl;
    }
    void close_client() override {}
    void mute_log() override { logger_.mute(); }
    void transport_failed(bool was_open) { stop_client(was_open ? net::Disconnect_log::log : net::Disconnect_log::silent); }

    static net::Tls_connection_factory factory() {
        return [](boost::asio::ssl::context& tls, std::ostream* log) {
            return std::make_shared<Stub_tls_connection>(tls, log);
        };
    }

private:
    kx::Logger logger_;
};

// Runs the process-wide event loop on a thread of its own until stopped.
class Loop_thread {
public:
    Loop_thread() : guard_(net::io_service_instance().get_executor()) {
        net::io_service_instance().restart();
        thread_ = std::thread([] { net::io_service_instance().run(); });
    }
    Loop_thread(const Loop_thread&) = delete;
    Loop_thread& operator=(const Loop_thread&) = delete;
    ~Loop_thread() { stop(); }
    // Processor time the loop's thread has used so far, in seconds.
    double cpu_seconds() {
        clockid_t clock;
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0.0;
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    // Stops the loop and waits for its thread; handlers still queued stay queued.
    void stop() {
        if (!thread_.joinable()) return;
        guard_.reset();
        net::io_service_instance().stop();
        thread_.join();
    }

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Runs what the loop still holds, as the next server's run would.
inline void drain_loop() {
    auto& loop = net::io_service_instance();
    loop.restart();
    loop.poll();
}

// A log target whose text can be read while the loop thread writes.
class Log_capture {
public:
    std::ostream* target() { return &text_; }
    std::string text() const {
        std::lock_guard<std::recursive_mutex> lock(kx::log_mutex());
        return text_.str();
    }
    // Occurrences of the fragment.
    int count(const std::string& fragment) const {
        const std::string all = text();
        int n = 0;
        for (std::size_t at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
        return n;
    }
    // Waits until the fragment occurs at least n times; false after the limit.
    bool wait_for(const std::string& fragment, int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (count(fragment) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The text of each line, after the stamp and prefixes ("> " separated), in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::ostringstream text_;
};

// The port of the k-th "Listening on: " line.
// The log's lines from the first one holding `from` on, reduced to their text after the last "> ".
inline std::vector<std::string> texts_from(const Log_capture& log, const std::string& from) {
    std::vector<std::string> out;
    bool on = false;
    for (const std::string& line : log.lines()) {
        on = on || line.find(from) != std::string::npos;
        if (!on) continue;
        const std::size_t mark = line.rfind("> ");
        out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return out;
}

inline std::uint16_t listening_port(const Log_capture& log, int k) {
    int seen = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("Listening on: ") == std::string::npos) continue;
        if (seen++ != k) continue;
        const std::size_t colon = line.rfind(':');
        return static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    return 0;
}

// A plain TCP client with blocking calls.
class Plain_client {
public:
    explicit Plain_client(std::uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    }
    void send(const Bytes& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
    void send_word(std::uint32_t value) {
        Bytes word(4);
        net::put_le32(value, word.data());
        send(word);
    }
    Bytes receive(std::size_t n) {
        Bytes out(n);
        boost::asio::read(socket_, boost::asio::buffer(out));
        return out;
    }
    void receive_into(Bytes& out) { boost::asio::read(socket_, boost::asio::buffer(out)); }
    std::uint32_t receive_word() { return net::get_le32(receive(4).data()); }
    // A text reply: its status and text.
    std::pair<std::uint32_t, std::string> receive_text_reply() {
        const std::uint32_t status = receive_word();
        const Bytes text = receive(receive_word());
        return {status, std::string(text.begin(), text.end())};
    }
    // True when the server has closed its end: the next read meets the end of the stream.
    bool closed_by_server() {
        unsigned char byte;
        boost::system::error_code error;
        boost::asio::read(socket_, boost::asio::buffer(&byte, 1), error);
        return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    }
    std::uint16_t local_port() const { return socket_.local_endpoint().port(); }
    void close() { socket_.close(); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
};

// Server parts with the stub TLS connection and stub coordinators kept in pool.
inline net::Server_parts stub_server_parts(Coordinator_pool& pool) {
    net::Server_parts parts;
    parts.make_tls_connection = Stub_tls_connection::factory();
    parts.legacy.make_coordinator = pool.factory();
    return parts;
}

// A server on port 0 everywhere with a fresh certificate, the stub TLS connection and pooled
// stub coordinators; its loop runs on a thread of its own.
class Server_fixture {
public:
    explicit Server_fixture(net::Server_options options = {}, const net::Legacy_command_table* commands = nullptr) {
        options.port = options.ssl_port = options.quorix_port = 0;
        options.certificate_file = cert.pem_path();
        net::Server_parts parts = stub_server_parts(coordinators);
        if (commands != nullptr) parts.legacy.commands = commands;
        server = net::Server::create(options, std::move(parts), log.target());
        loop.emplace();
        if (!log.wait_for("Listening on: ", 3)) throw std::runtime_error("the server did not start listening");
    }
    ~Server_fixture() { tear_down(); }

    // Stops the loop, destroys the server and runs what the loop still held.
    void tear_down() {
        if (loop) loop.reset();
        server.reset();
        drain_loop();
    }
    std::uint16_t port() const { return listening_port(log, 0); }
    std::uint16_t ssl_port() const { return listening_port(log, 1); }
    std::uint16_t quorix_port() const { return listening_port(log, 2); }

    Test_certificate cert;
    Log_capture log;
    Coordinator_pool coordinators;
    std::shared_ptr<net::Server> server;
    std::optional<Loop_thread> loop;
};

}  // namespace kx_test
