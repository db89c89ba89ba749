// The two ends on event loops of their own threads, logging through loggers nested in one root
// that a third thread writes to as well: the sanitizer build runs this for data races.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "archive/error_code.hpp"
#include "network/log_statement.hpp"
#include "network/logger.hpp"
#include "tests/network/loopback_tls.hpp"
#include "tests/network/probe_connection.hpp"
#include "tests/network/watchdog.hpp"

namespace {

using kx_test::Probe;

// The number of request and reply round trips. Both log counts are checked against it.
constexpr int exchanges = 200;

// Client side: request 301, read the reply, log it, go again.
struct Requester {
    std::shared_ptr<Probe> connection;
    kx::Logger& log;
    std::promise<void> done;
    int sent = 0;

    // Each step starts the next one only from the reply's handler, so exactly one request is in
    // flight at a time. The loop ends by fulfilling the promise instead of starting another step.
    void step() {
        // sent is used as the record id, so the replies are numbered from 0 to 199.
        connection->write_objects(301, kx_test::Probe_record{sent, "x0 * 2", 0.5}, [this] {
            connection->read_object<net::Error_code>([this](net::Error_code reply) {
                kx::Log_statement(log) << "reply " << reply.message << std::endl;
                if (++sent == exchanges) return done.set_value();
                step();
            });
        });
    }
};

// Server side: read a command and its records, answer, go again.
struct Responder {
    std::shared_ptr<Probe> connection;
    kx::Logger& log;

    // The responder has no end condition. It stops only when its read fails after the stream is
    // closed.
    void step() {
        connection->read_uint([this](std::uint32_t command) {
            connection->read_object<kx_test::Probe_record>([this, command](kx_test::Probe_record request) {
                kx::Log_statement(log) << "command " << command << " " << request.text << " " << request.id << std::endl;
                connection->write_objects(net::make_success("took " + std::to_string(request.id)), [this] { step(); });
            });
        });
    }
};

TEST(ConnectionThreads, ExchangesOnTwoLoopsWithSharedLogs) {
    kx_test::Watchdog watchdog(std::chrono::seconds(120));
    kx_test::Test_certificate cert;
    auto server_tls = kx_test::server_context(cert);
    auto client_tls = kx_test::client_context(cert);
    std::ostringstream out;
    kx::Logger root(&out, "");
    kx::Logger server_log(&root, "server");
    kx::Logger client_log(&root, "peer");
    boost::asio::io_context server_loop, client_loop;
    auto acceptor = kx_test::loopback_acceptor(server_loop);
    auto server = std::make_shared<Probe>(server_tls, &server_log, server_loop);
    auto client = std::make_shared<Probe>(client_tls, &client_log, client_loop);

    // The empty braces give the promise its default state. The future is taken from it before any
    // step can fulfil it.
    Requester requester{client, client_log, {}};
    Responder responder{server, server_log};
    auto finished = requester.done.get_future();
    kx_test::start_loopback_pair(acceptor, server, client, [&] { responder.step(); }, [&] { requester.step(); });

    testing::internal::CaptureStderr();
    // From here on each connection is touched only by its own loop's thread, while a third thread
    // logs to the shared root for the race check.
    std::thread server_thread([&] { server_loop.run(); });
    std::thread client_thread([&] { client_loop.run(); });
    std::atomic<bool> stop{false};
    std::thread bystander([&] {
        for (int i = 0; !stop; ++i) kx::Log_statement(root) << "bystander " << i << std::endl;
    });
    // The wait is bounded at 60 s, and the stop and join code below runs whether or not all
    // exchanges completed.
    const bool completed = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stop = true;
    bystander.join();
    // The closes are posted so that each one runs on the thread of its own loop. They end the
    // pending operations, so each run() can run out of work and the joins return.
    boost::asio::post(client_loop, [client] { client->close_stream(); });
    boost::asio::post(server_loop, [server] { server->close_stream(); });
    client_thread.join();
    server_thread.join();
    testing::internal::GetCapturedStderr();

    ASSERT_TRUE(completed);
    std::istringstream lines(out.str());
    std::string line;
    int replies = 0, commands = 0;
    while (std::getline(lines, line)) {
        // The prefixes come from the nested loggers, so each counted line shows both the side that
        // wrote it and its content.
        replies += line.find("> peer> reply took ") != std::string::npos;
        commands += line.find("> server> command 301 x0 * 2 ") != std::string::npos;
    }
    EXPECT_EQ(replies, exchanges);
    EXPECT_EQ(commands, exchanges);
}

}  // namespace
