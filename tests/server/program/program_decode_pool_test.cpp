// The built program while received messages are decoded off its loop: a stop by signal ends it
// cleanly whatever is being decoded, a client that leaves takes its decode with it, other
// clients' small messages never wait behind large ones, and memory goes back once large uploads
// are dropped.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "math/data/missing_values.hpp"
#include "network/off_loop.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/program/started_program.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/tls/heavy_frames.hpp"

namespace {

using namespace std::chrono_literals;
using kx_test::Framed_client;
using Program = kx_test::Started_program;
using kx_test::scattered_settings;
namespace id = net::command_id;
using Clock = std::chrono::steady_clock;

// Runs of each stop case; KX_STOP_RUNS asks for more (the cases were checked with 20).
int stop_runs() {
    const char* asked = std::getenv("KX_STOP_RUNS");
    const int runs = asked != nullptr ? std::atoi(asked) : 0;
    return runs > 0 ? runs : 2;
}

kx_test::Bytes settings_frame(const std::string& text) {
    kx_test::Bytes frame;
    net::append_request_frame(frame, id::settings, text);
    return frame;
}

kx_test::Bytes settings_frame(const evo::Settings& settings) { return settings_frame(net::to_message_text(settings)); }

// Settings whose column 1 misses every other value, each filled from the nearest complete row:
// a small message whose preparation takes seconds.
const std::string& nearest_row_text() {
    static const std::string text = [] {
        constexpr int rows = 30000;
        evo::Settings s = scattered_settings(rows, 3, 2);
        for (int r = 0; r < rows; r += 2) s.raw_data.series[0].columns(r, 1) = std::nan("");
        s.variable_options[1].missing = true;
        s.variable_options[1].missing_method = math::FILL_NEAREST_ROW;
        return net::to_message_text(s);
    }();
    return text;
}

const kx_test::Bytes& bomb() {
    static const kx_test::Bytes frame = kx_test::bomb_frame(id::settings, 0x1FFFFFFF);
    return frame;
}

// Waits until the log holds text, at most limit.
bool log_shows(const Program& p, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (p.server.out().find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's build runs its decode and its exit several times slower; still within the
// program's own 15 s stop deadline.
constexpr std::chrono::milliseconds exit_bound = 12s;
constexpr std::chrono::milliseconds preparation_exit_bound = exit_bound;
#else
constexpr std::chrono::milliseconds exit_bound = 5s;
constexpr std::chrono::milliseconds preparation_exit_bound = 1500ms;
#endif

// A stop by signal while a message is being decoded: the program says it exits, and exits with
// success, in every run.
TEST(Program_decode_pool, StopBySignalDuringADecodeExitsCleanly) {
    const int runs = stop_runs();
    kx_test::Watchdog watchdog{std::chrono::seconds(60 + 30 * runs)};
    const kx_test::Bytes rows_20000 = settings_frame(scattered_settings(20000, 2, 8));
    const kx_test::Bytes nearest = settings_frame(nearest_row_text());
    struct Case {
        const char* name;
        bool search_running;
        const kx_test::Bytes* frame;
        std::chrono::milliseconds before_signal;
        std::chrono::milliseconds bound;
    };
    const Case cases[] = {
        {"bomb", false, &bomb(), 300ms, exit_bound},
        {"20,000 rows beside an 8-island search", true, &rows_20000, 0ms, exit_bound},
        // Its preparation, seconds long, ends at its next row.
        {"a small message filled from its nearest rows", false, &nearest, 300ms, preparation_exit_bound},
    };
    for (const Case& c : cases)
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            Program p;
            auto client = Framed_client::greeted(p.ports[0], p.trust);
            ASSERT_FALSE(client->request(id::settings, scattered_settings(50, 2, 2)).error);
            std::unique_ptr<Framed_client> searcher;
            if (c.search_running) {
                searcher = Framed_client::greeted(p.ports[1], p.trust);
                ASSERT_FALSE(searcher->request(id::settings, scattered_settings(200, 2, 8)).error);
                ASSERT_FALSE(searcher->request(id::start_search, net::Search_start{}).error);
            }
            client->send(*c.frame);
            // Later in each further run, so that the signal finds the decode at several stages.
            std::this_thread::sleep_for(c.before_signal + run % 4 * 40ms);
            const auto signalled = Clock::now();
            p.server.signal(SIGTERM);
            EXPECT_EQ(p.server.wait_exit(20s), 0) << p.server.err();
            EXPECT_EQ(p.server.end_signal(), 0);
            EXPECT_LT(Clock::now() - signalled, c.bound);
            EXPECT_NE(p.server.err().find("Server exiting"), std::string::npos) << p.server.err();
        }
}

// 30 clients each send a bomb and leave: another client's small settings message is answered
// within a second, and the program is idle again soon after.
TEST(Program_decode_pool, BombsOfClientsThatLeftHoldNoOneUp) {
    kx_test::Watchdog watchdog{180s};
    Program p;
    for (int k = 0; k < 30; ++k) {
        auto client = Framed_client::greeted(p.ports[k % 2], p.trust);
        client->send(bomb());
    }
    auto bystander = Framed_client::greeted(p.ports[0], p.trust);
    const auto started = Clock::now();
    EXPECT_FALSE(bystander->request(id::settings, scattered_settings(100, 3, 2)).error);
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(p.becomes_idle(10s));
    // Only the bystander's message was stored.
    const std::string log = p.server.out();
    EXPECT_EQ(log.find("Received the data and settings"), log.rfind("Received the data and settings")) << log;
}

// Two clients send small messages whose preparation takes seconds: another client's small
// message is still answered within a second, and so, later, are theirs.
TEST(Program_decode_pool, HeavyPreparationOfSmallMessagesHoldsNoOneUp) {
    kx_test::Watchdog watchdog{180s};
    ASSERT_LE(nearest_row_text().size(), net::small_message_bytes);
    Program p;
    std::vector<std::unique_ptr<Framed_client>> heavy;
    for (int k = 0; k < 2; ++k) {
        heavy.push_back(Framed_client::greeted(p.ports[k], p.trust));
        heavy.back()->send(settings_frame(nearest_row_text()));
    }
    std::this_thread::sleep_for(200ms);
    auto bystander = Framed_client::greeted(p.ports[0], p.trust);
    const auto started = Clock::now();
    EXPECT_FALSE(bystander->request(id::settings, scattered_settings(100, 3, 2)).error);
    EXPECT_LT(Clock::now() - started, 1s);
    for (auto& client : heavy) EXPECT_FALSE(client->receive_reply<net::Error_code>().error);
}

// A client that leaves while its own message is decoded: nothing is stored for it, no reply is
// attempted, and its decode is abandoned rather than finished.
TEST(Program_decode_pool, ClientLeavingDuringItsDecodeGetsNothing) {
    kx_test::Watchdog watchdog{180s};
    Program p;
    const kx_test::Bytes large = settings_frame(scattered_settings(1'000'000, 10, 2));
    {
        auto client = Framed_client::greeted(p.ports[0], p.trust);
        client->send(large);
    }
    ASSERT_TRUE(log_shows(p, "Disconnected", 60s)) << p.server.out();
    // The decode of so large a message takes seconds; abandoned, the program is idle at once.
    EXPECT_TRUE(p.becomes_idle(3s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(p.server.out().find("Received the data and settings"), std::string::npos) << p.server.out();
    EXPECT_EQ(p.server.err().find("Error writing"), std::string::npos) << p.server.err();
    // The program serves the next client as ever.
    EXPECT_FALSE(Framed_client::greeted(p.ports[0], p.trust)->request(id::settings, scattered_settings(100, 3, 2)).error);
}

// 100 clients each upload 9.2 MB and leave at once: ten seconds later the program holds no more
// than 100 MB above what a fresh program holds.
TEST(Program_decode_pool, MemoryOfDroppedUploadsGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator keeps freed memory in quarantine or shadow and returns it on a
    // schedule of its own: what the program gives back is measured in a plain build only.
    GTEST_SKIP() << "memory given back is measured without sanitizers";
#endif
    kx_test::Watchdog watchdog{300s};
    Program p;
    EXPECT_FALSE(Framed_client::greeted(p.ports[0], p.trust)->request(id::settings, scattered_settings(100, 3, 2)).error);
    const long fresh = p.resident_kib();
    const kx_test::Bytes upload = settings_frame(scattered_settings(115'000, 10, 2));
    ASSERT_GT(upload.size(), 9'000'000u);
    ASSERT_LT(upload.size(), 9'400'000u);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int k = t; k < 100; k += 4) {
                auto client = Framed_client::greeted(p.ports[k % 2], p.trust);
                client->send(upload);
            }
        });
    for (auto& sender : senders) sender.join();
    EXPECT_TRUE(p.becomes_idle(60s));
    std::this_thread::sleep_for(10s);
    const long after = p.resident_kib();
    EXPECT_LT(after - fresh, 100 * 1024) << fresh << " KiB fresh, " << after << " KiB after";
}

}  // namespace
