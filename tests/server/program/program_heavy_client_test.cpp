// Heavy and hostile clients against the built program, run as a separate process: a search
// whose steps take seconds, a frame length with no bytes behind it, a zlib bomb and a large
// upload. Other clients must be served all along, and the server must not hold memory for bytes
// that never came.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "tests/network/watchdog.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/tls/heavy_frames.hpp"
#include "tests/server/program/program_process.hpp"
#include "tests/server/program/started_program.hpp"

namespace {

using namespace std::chrono_literals;
using kx_test::Child;
using kx_test::Framed_client;
using kx_test::Temporary_folder;
namespace id = net::command_id;
using Clock = std::chrono::steady_clock;

// The largest predictors a client may ask for: every island step then works through 250,000
// entries per predictor, and a stop, a restart or a dropped client must still end it at once.
constexpr int heavy_predictor_samples = 1000000;

using Program = kx_test::Started_program;

evo::Settings line_settings(int rows, int columns, int predictor_samples = 32) {
    evo::Settings s;
    s.context.add_variable("y", 0);
    for (int c = 1; c < columns; ++c) s.context.add_variable("x" + std::to_string(c - 1), c);
    s.variable_options.resize(static_cast<std::size_t>(columns));
    math::Data_series d(rows, columns);
    for (int r = 0; r < rows; ++r) {
        d.columns(r, 0) = 2.0 * r + 3.0;
        for (int c = 1; c < columns; ++c) d.columns(r, c) = r + 0.5 * c;
    }
    s.raw_data.series.push_back(std::move(d));
    if (!kx_test::set_call_target(s, 0, 1).empty()) throw std::runtime_error("no target");
    s.island_count = 2;
    s.predictor_samples = predictor_samples;
    return s;
}

// Runs a command of one client on a thread of its own, so that others can be served meanwhile.
template <class F>
std::future<net::Error_code> pending(F command) {
    return std::async(std::launch::async, std::move(command));
}

// While one client waits for a reply that takes seconds, a poll of another client is answered
// first, and a new legacy client is greeted.
void expect_served_before(std::future<net::Error_code>& reply, const Program& p) {
    const auto started = Clock::now();
    auto other = Framed_client::greeted(p.ports[1], p.trust);
    other->command<evo::Search_progress>(id::progress);
    kx_test::Plain_client legacy(p.ports[2]);
    EXPECT_EQ(legacy.receive_text_reply().second, "Connected successully");
    const bool answered_first = reply.wait_for(0s) != std::future_status::ready;
    reply.wait();

    // A reply that came at once proves nothing either way.
    if (Clock::now() - started > 1s) {
        EXPECT_TRUE(answered_first);
    }
}

TEST(Program_heavy_client, LongStepsLeaveOthersServedThroughStopRestartAndDrop) {
    kx_test::Watchdog watchdog{300s};
    Program p;
    kx_test::Progress_poller poller(p.ports[1], p.trust);
    auto client = Framed_client::greeted(p.ports[0], p.trust);
    ASSERT_FALSE(client->request(id::settings, line_settings(200, 2, heavy_predictor_samples)).error);
    ASSERT_FALSE(client->request(id::start_search, net::Search_start{}).error);
    std::this_thread::sleep_for(500ms);

    auto stopped = pending([&] { return client->command(id::stop); });
    expect_served_before(stopped, p);
    EXPECT_EQ(stopped.get().message, "Stopped search successfully");

    ASSERT_FALSE(client->request(id::start_search, net::Search_start{}).error);
    std::this_thread::sleep_for(500ms);
    auto restarted = pending([&] { return client->request(id::start_search, net::Search_start{}); });
    expect_served_before(restarted, p);
    EXPECT_EQ(restarted.get().message, "Started search successfully");

    // A client that drops its socket mid-search: its workers end and others are still served.
    std::this_thread::sleep_for(500ms);
    client.reset();
    auto other = Framed_client::greeted(p.ports[0], p.trust);
    other->command<evo::Search_progress>(id::progress);
    // The poller's own requests cost the server time: it stops before the server is watched.
    EXPECT_TRUE(poller.finish()) << poller.polls();
    EXPECT_TRUE(p.becomes_idle(120s));
}

TEST(Program_heavy_client, AnnouncedLengthWithoutItsBytesHoldsNoMemory) {
    kx_test::Watchdog watchdog{120s};
    Program p;
    // Served once, so that what the first client costs is in the baseline.
    Framed_client::greeted(p.ports[0], p.trust)->command<evo::Search_progress>(id::progress);
    const long before = p.resident_kib();
    {
        auto client = Framed_client::greeted(p.ports[0], p.trust);
        kx_test::Bytes frame;
        net::append_word(frame, id::settings);
        net::append_word(frame, 512u << 20);
        frame.resize(frame.size() + 1024, 0x5a);
        client->send(frame);
        // The server has taken the kilobyte once another client's poll is answered after it.
        Framed_client::greeted(p.ports[1], p.trust)->command<evo::Search_progress>(id::progress);
        const long during = p.resident_kib();
        EXPECT_LT(during - before, 16 * 1024) << before << " KiB before, " << during << " KiB during";
    }
    // The connection ends with the client: the server logs it.
    const auto deadline = Clock::now() + 20s;
    while (p.server.out().find("Disconnected") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(p.server.out().find("Disconnected"), std::string::npos) << p.server.out();
}

TEST(Program_heavy_client, PollsAreAnsweredWhileABombAndALargeUploadAreDecoded) {
    kx_test::Watchdog watchdog{300s};
    Program p;
    std::atomic<bool> polling{true};
    std::atomic<int> polls{0};
    std::atomic<long long> longest_ms{0};
    std::thread poller([&] {
        auto client = Framed_client::greeted(p.ports[1], p.trust);
        while (polling) {
            const auto started = Clock::now();
            client->command<evo::Search_progress>(id::progress);
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            if (ms > longest_ms) longest_ms = ms;
            ++polls;
        }
    });
    struct Case {
        const char* name;
        kx_test::Bytes frame;
    };
    const Case cases[] = {
        {"512 MiB bomb", kx_test::bomb_frame(id::settings, 512u << 20)},
        {"1,000,000 x 10 upload", [] {
             kx_test::Bytes frame;
             net::append_request_frame(frame, id::settings, net::to_message_text(line_settings(1000000, 10)));
             return frame;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Framed_client::greeted(p.ports[0], p.trust);
        const int polls_before = polls;
        const auto started = Clock::now();
        client->send(c.frame);
        // The bomb ends its connection; the upload is answered.
        bool answered = false;
        try {
            answered = !client->receive_reply<net::Error_code>().error;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(answered, c.name[0] != '5');
        const int during = polls - polls_before;
        if (Clock::now() - started > 1s) {
            EXPECT_GE(during, 10);
        }
    }
    polling = false;
    poller.join();
    EXPECT_GT(polls.load(), 0);
    std::cout << "longest poll round trip: " << longest_ms.load() << " ms\n";
}

}  // namespace
