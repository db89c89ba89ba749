// The hourly idle check of a server on a fake clock, its loop polled by the test's own thread so
// that the shutdown thrown out of the loop reaches the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/lib/program/idle_clock.hpp"
#include "server/lib/program/server.hpp"
#include "server/lib/program/server_shutdown_exception.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t start_us = 1'800'000'000'000'000;
std::atomic<std::int64_t> fake_now_us{start_us};
net::Idle_clock::time_point fake_now() { return net::Idle_clock::time_point(std::chrono::microseconds(fake_now_us.load())); }

// Runs what the loop holds, on this thread.
void poll_loop() {
    net::io_service_instance().restart();
    net::io_service_instance().poll();
}

// Polls the loop until the condition holds; false after ten seconds.
bool poll_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        poll_loop();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// Moves the fake clock to this many minutes after the start and runs what fell due. The loop looks
// at the clock at most a millisecond apart (real time), hence the short sleeps.
void advance_to(std::chrono::minutes minutes) {
    fake_now_us = start_us + std::chrono::microseconds(minutes).count();
    for (int k = 0; k < 3; ++k) {
        std::this_thread::sleep_for(2ms);
        poll_loop();
    }
}

// A server on port 0 everywhere with stub coordinators, built at the fake clock's time.
struct Polled_server {
    explicit Polled_server(const kx_test::Test_certificate& cert, net::Idle_shutdown shutdown = net::Idle_shutdown::off) {
        net::Server_options options;
        options.port = options.ssl_port = options.quorix_port = 0;
        options.certificate_file = cert.pem_path();
        options.shutdown_when_idle = shutdown;
        server = net::Server::create(options, kx_test::stub_server_parts(coordinators), log.target());
        if (!poll_until([&] { return log.count("Listening on: ") >= 3; }))
            throw std::runtime_error("the server did not start listening");
    }
    ~Polled_server() {
        server.reset();
        kx_test::drain_loop();
    }
    int reports() const { return log.count("Server has "); }

    kx_test::Log_capture log;
    kx_test::Coordinator_pool coordinators;
    std::shared_ptr<net::Server> server;
};

class Idle_accounting : public ::testing::Test {
protected:
    void SetUp() override {
        fake_now_us = start_us;
        net::set_idle_clock_source(&fake_now);
    }
    void TearDown() override { net::set_idle_clock_source(nullptr); }

    kx_test::Test_certificate cert;
};

TEST_F(Idle_accounting, ReportsAtFiftyMinutesThenHourlyFromTheScheduleNotTheHandler) {
    kx_test::Watchdog watchdog{60s};
    auto first = std::make_unique<Polled_server>(cert);
    advance_to(49min);
    EXPECT_EQ(first->reports(), 0);
    advance_to(50min);
    EXPECT_EQ(first->log.count("Server has 0 active connection\n"), 1) << first->log.text();
    // A check handled 40 minutes late keeps the next one at 110 minutes.
    advance_to(90min);
    advance_to(109min);
    EXPECT_EQ(first->reports(), 1);
    advance_to(110min);
    EXPECT_EQ(first->reports(), 2);
    advance_to(169min);
    EXPECT_EQ(first->reports(), 2);
    advance_to(170min);
    EXPECT_EQ(first->reports(), 3);
    // Without the switch an idle server only reports.
    EXPECT_EQ(first->log.count("shutting down"), 0);

    // A rebuilt server starts its own schedule 50 minutes after it was built, and the old one's
    // cancelled wait reaches nothing.
    advance_to(200min);
    first.reset();
    Polled_server second(cert);
    advance_to(230min);
    advance_to(249min);
    EXPECT_EQ(second.reports(), 0);
    advance_to(250min);
    EXPECT_EQ(second.reports(), 1);
    // The loop wakes 39 minutes after the 310-minute expiry: that check runs late, and the next
    // one still falls at 370 minutes, an hour after the expiry rather than after the handler.
    advance_to(349min);
    EXPECT_EQ(second.reports(), 2);
    advance_to(369min);
    EXPECT_EQ(second.reports(), 2);
    advance_to(370min);
    EXPECT_EQ(second.reports(), 3);
}

TEST_F(Idle_accounting, CountsOnlyOpenSearchingClientsAndShutsDownWhenNone) {
    kx_test::Watchdog watchdog{120s};
    struct Client {
        bool searching;
        bool closed;
    };
    const struct {
        std::vector<Client> clients;
        const char* line;
    } cases[] = {
        {{{true, false}, {true, false}}, "Server has 2 active connections\n"},
        {{{true, false}, {false, false}}, "Server has 1 active connection\n"},
        {{}, "Server has 0 active connection\n"},
        {{{false, false}}, "Server has 0 active connection\n"},
        {{{true, true}}, "Server has 0 active connection\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        advance_to(0min);
        Polled_server s(cert, net::Idle_shutdown::on);
        std::vector<std::unique_ptr<kx_test::Plain_client>> clients;
        for (const Client& client : c.clients) {
            clients.push_back(std::make_unique<kx_test::Plain_client>(kx_test::listening_port(s.log, 2)));
            const std::size_t made = clients.size();
            ASSERT_TRUE(poll_until([&] { return s.coordinators.made.size() == made; }));
            s.coordinators.at(made - 1)->searching = client.searching;
            if (client.closed) {
                clients.back()->close();
                ASSERT_TRUE(poll_until([&] { return s.log.count("Disconnected") == 1; }));
            }
        }
        const bool idle = std::string(c.line).find(" 0 ") != std::string::npos;
        if (idle) {
            EXPECT_THROW(advance_to(50min), net::server_shutdown_exception);
            const auto lines = s.log.lines();
            ASSERT_GE(lines.size(), 2u);
            const std::string count_line = lines[lines.size() - 2];
            EXPECT_EQ(count_line.substr(count_line.rfind("> ") + 2) + "\n", c.line) << s.log.text();
            EXPECT_NE(lines.back().find("> Server is inactive, shutting down before next hour begins"),
                      std::string::npos);
        } else {
            advance_to(50min);
            EXPECT_EQ(s.log.count(c.line), 1) << s.log.text();
            EXPECT_EQ(s.log.count("shutting down"), 0);
            // Still running: the next check comes an hour later.
            advance_to(110min);
            EXPECT_EQ(s.reports(), 2);
        }
    }
}

}  // namespace
