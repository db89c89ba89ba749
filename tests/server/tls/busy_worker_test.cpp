// A search whose worker is held in one long step, as a step sized by a client's settings can be:
// stopping it, starting a new search, resuming it and dropping its client answer (or end) only
// once the worker has left, while every other client is served meanwhile.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "network/event_loop.hpp"
#include "network/watchdog.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/search_session.hpp"
#include "search/session/thread_joiner.hpp"
#include "tests/server/tls/framed_client.hpp"

namespace {

using namespace std::chrono_literals;
using kx_test::Framed_client;
namespace id = net::command_id;

std::atomic<bool> holding{true};
std::atomic<int> release_count{0};
std::atomic<int> held_at{-1};

// A linear-fitting step that ignores the stop request until the test releases it: a step
// entered after release_count took a value waits until that changes.
void hold_until_released(evo::Linear_fitting_population&) {
    const int count = release_count.load();
    held_at = count;
    while (holding.load() && release_count.load() == count) std::this_thread::sleep_for(1ms);
}

// Returns once a step is held, that only the next release lets go.
void wait_for_held_step() {
    while (held_at.load() != release_count.load()) std::this_thread::sleep_for(1ms);
}

void release() { ++release_count; }

// Runs test on the server's loop until it holds; false when the loop did not answer in time,
// as when it is blocked.
bool wait_on_loop(const std::function<bool()>& test) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = result->get_future();
        boost::asio::post(net::io_service_instance(), [result, test] { result->set_value(test()); });
        if (answer.wait_until(deadline) != std::future_status::ready) return false;
        if (answer.get()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

net::Search_start local_start() {
    net::Search_start start;
    start.offset = 0;
    start.stride = 1;
    return start;
}

class BusyWorker : public ::testing::Test {
protected:
    void SetUp() override {
        holding = true;
        held_at = -1;
        client = Framed_client::greeted(f.port(), f.cert);
        ASSERT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
        ASSERT_FALSE(client->request(id::start_search, local_start()).error);
        // Connections are made one accept ahead: the client's is the first.
        connection = f.connection(0);
        ASSERT_NE(connection, nullptr);
        wait_for_held_step();
    }
    void TearDown() override {
        holding = false;
        release();
        EXPECT_TRUE(evo::wait_for_joiners(20s));
    }

    // Every other kind of client is served: a poll on a greeted client, a new TLS client and a
    // new legacy client.
    void expect_others_served() {
        auto other = Framed_client::greeted(f.port(), f.cert);
        EXPECT_EQ(other->command<evo::Search_progress>(id::progress).active_threads, 0);
        kx_test::Plain_client legacy(kx_test::listening_port(f.log, 2));
        EXPECT_EQ(legacy.receive_text_reply(), (std::pair<std::uint32_t, std::string>(0, "Connected successully")));
    }

    kx_test::Watchdog watchdog{120s};
    fitting_test::Runner_scope runner{&hold_until_released};
    kx_test::Framed_server_fixture f;
    std::unique_ptr<Framed_client> client;
    std::shared_ptr<net::Server_connection> connection;
};

TEST_F(BusyWorker, CommandsThatEndTheWorkersAnswerOnceItHasLeft) {
    struct Case {
        const char* name;
        std::uint32_t command;
        std::function<bool(net::Client&)> handling;  // on the loop: the command has been taken up
        const char* reply;
    };
    const Case cases[] = {
        {"stop", id::stop, [](net::Client& c) { return !c.running && c.is_searching(); }, "Stopped search successfully"},
        {"new start", id::start_search, [](net::Client& c) { return c.running && c.session == nullptr; },
         "Started search successfully"},
        {"resume", id::unpause, [](net::Client& c) { return !c.paused && c.session && c.session->is_ending(); },
         "Unpaused search successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wait_for_held_step();
        if (c.command == id::unpause) {
            EXPECT_EQ(client->command(id::pause).message, "Paused search successfully");
        }

        std::atomic<bool> answered{false};
        net::Error_code reply;
        std::thread sender([&] {
            if (c.command == id::start_search)
                reply = client->request(id::start_search, local_start());
            else
                reply = client->command(c.command);
            answered = true;
        });
        ASSERT_TRUE(wait_on_loop([&] { return c.handling(*connection->client()); }));
        expect_others_served();
        EXPECT_FALSE(answered.load());

        release();
        sender.join();
        EXPECT_FALSE(reply.error);
        EXPECT_EQ(reply.message, c.reply);
        // Each case leaves a search running with a worker held again, for the next one.
        if (c.command == id::stop) {
            ASSERT_FALSE(client->request(id::start_search, local_start()).error);
        }
    }
}

TEST_F(BusyWorker, DroppedClientsWorkersEndOffTheLoop) {
    std::weak_ptr<evo::Search_session> session;
    ASSERT_TRUE(wait_on_loop([&] {
        session = connection->client()->session;
        return true;
    }));
    std::weak_ptr<net::Server_connection> dropped = connection;
    connection.reset();
    client.reset();
    // Locked on the loop, so that the loop alone ever releases the connection.
    ASSERT_TRUE(wait_on_loop([&] {
        const auto c = dropped.lock();
        return !c || !c->is_open();
    }));
    expect_others_served();
    // A joiner holds the search whose worker is still held.
    EXPECT_FALSE(session.expired());
    EXPECT_EQ(evo::pending_joiners(), 1);

    release();
    EXPECT_TRUE(evo::wait_for_joiners(20s));
    EXPECT_TRUE(wait_on_loop([&] {
        const auto s = session.lock();
        return !s || (!s->is_ending() && s->threads.empty());
    }));
}

}  // namespace
