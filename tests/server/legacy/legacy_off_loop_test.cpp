// Legacy commands whose work is slow (an export waiting for an island between two steps, a search
// start building and preparing its settings) leave the loop free: another connection is served
// meanwhile, and the command's own reply comes once its work is done.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "network/event_loop.hpp"
#include "network/off_loop.hpp"
#include "tests/network/gate.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/legacy/legacy_loopback.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Reply = std::pair<std::uint32_t, std::string>;

using kx_test::Gate;

// A coordinator whose draw waits at the gate, as a draw waits for an island's worker to finish
// its step.
class Held_draw_coordinator : public kx_test::Stub_coordinator {
public:
    std::vector<evo::Individual<evo::Solution>> random_individuals(std::size_t count) override {
        gate.pass();
        return Stub_coordinator::random_individuals(count);
    }
    Gate gate;
};

class Legacy_link : public kx_test::Legacy_loopback {
public:
    explicit Legacy_link(std::shared_ptr<kx_test::Stub_coordinator> stub) : coordinator(std::move(stub)) {
        auto parts = std::make_shared<net::Quorix_connection_parts>();
        parts->make_coordinator = [c = coordinator](std::ostream*) { return c; };
        open(std::move(parts));
    }
    ~Legacy_link() { close(); }
    // The client leaves; the connection stays for inspection once it has ended.
    std::shared_ptr<net::Quorix_connection> leave() {
        auto kept = connection_;
        close();
        return kept;
    }
    std::shared_ptr<kx_test::Stub_coordinator> coordinator;
};

// Whether the loop runs a task posted to it within the limit.
bool loop_answers(std::chrono::seconds limit) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    boost::asio::post(net::io_service_instance(), [ran] { ran->set_value(); });
    return done.wait_for(limit) == std::future_status::ready;
}

std::vector<quorix::solution_info> read_records(const std::string& xml) {
    std::vector<quorix::solution_info> records;
    archive::from_xml(xml, records);
    return records;
}

void send_data_and_options(Legacy_link& link) {
    ASSERT_EQ(link.text_command(101, kx_test::line_data_xml()).first, 0u);
    ASSERT_EQ(link.text_command(103, archive::to_xml(quorix::search_options("y = f(x0)"))).first, 0u);
}

TEST(LegacyOffLoop, ExportWaitingForAStepLeavesTheLoopFree) {
    kx_test::Watchdog watchdog{120s};
    auto stub = std::make_shared<Held_draw_coordinator>();
    stub->members = {{evo::Solution(), 0.5, 7}, {evo::Solution(), 0.5, 3}};
    Legacy_link link(stub);
    send_data_and_options(link);
    ASSERT_EQ(link.bare_command(301), (Reply{0, "Search started successfully"}));

    auto records = std::async(std::launch::async, [&] {
        link.send_word(203);
        link.send_word(3);
        return read_records(link.archive_reply());
    });
    ASSERT_TRUE(stub->gate.wait_for_arrivals(1, 30s));
    EXPECT_TRUE(loop_answers(20s));
    EXPECT_EQ(records.wait_for(0s), std::future_status::timeout);

    stub->gate.open();
    const auto drawn = records.get();
    ASSERT_EQ(drawn.size(), 3u);
    const std::uint32_t ages[] = {7, 3, 7};
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].age_, ages[i]) << i;
    EXPECT_EQ(link.log.count("Emigrated 3\n"), 1);
}

// The pool's threads held: a start's reply waits for them, while the loop keeps answering.
TEST(LegacyOffLoop, SearchStartBuildsItsSettingsOffTheLoop) {
    kx_test::Watchdog watchdog{120s};
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    Legacy_link link(stub);
    send_data_and_options(link);

    Gate pool_gate;
    for (const auto lane : {net::Off_loop_lane::small, net::Off_loop_lane::large})
        for (unsigned k = 0; k < net::off_loop_threads; ++k)
            net::off_loop_pool().post(lane, [&pool_gate] { pool_gate.pass(); });
    ASSERT_TRUE(pool_gate.wait_for_arrivals(static_cast<int>(2 * net::off_loop_threads), 30s));

    auto reply = std::async(std::launch::async, [&] { return link.bare_command(301); });
    EXPECT_TRUE(loop_answers(20s));
    EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(stub->starts.empty());

    pool_gate.open();
    EXPECT_EQ(reply.get(), (Reply{0, "Search started successfully"}));
    // Read on the loop, which wrote them and which releases them once the client has gone.
    std::packaged_task<std::pair<std::size_t, int>()> read_start([&stub] {
        const auto& held = stub->held_settings;
        return std::make_pair(stub->starts.size(), held ? held->raw_data.total_rows() : -1);
    });
    auto started = read_start.get_future();
    boost::asio::post(net::io_service_instance(), [&read_start] { read_start(); });
    EXPECT_EQ(started.get(), std::make_pair(std::size_t(1), 20));
}

std::string records_xml(const std::vector<std::pair<std::string, std::uint32_t>>& texts_and_ages) {
    std::vector<quorix::solution_info> records;
    for (const auto& [text, age] : texts_and_ages) {
        quorix::solution_info record(text);
        record.age_ = age;
        records.push_back(record);
    }
    return archive::to_xml(records);
}

// Holds every pool thread (or those of one lane) at a gate until opened; the threads keep the
// gate until they leave it.
class Held_pool {
public:
    Held_pool() : Held_pool({net::Off_loop_lane::small, net::Off_loop_lane::large}) {}
    explicit Held_pool(std::initializer_list<net::Off_loop_lane> lanes) : threads_(lanes.size() * net::off_loop_threads) {
        for (const auto lane : lanes)
            for (unsigned k = 0; k < net::off_loop_threads; ++k)
                net::off_loop_pool().post(lane, [gate = gate_] { gate->pass(); });
    }
    ~Held_pool() { open(); }
    bool held() { return gate_->wait_for_arrivals(static_cast<int>(threads_), 30s); }
    void open() { gate_->open(); }

private:
    std::size_t threads_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Imports and evaluations read their records and score them on a pool thread: with the pool
// held, the loop keeps answering and the reply waits; once it runs, the replies and the order of
// the log lines are as before.
TEST(LegacyOffLoop, ImportAndEvaluationReadAndScoreOffTheLoop) {
    kx_test::Watchdog watchdog{120s};
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    Legacy_link link(stub);
    send_data_and_options(link);
    ASSERT_EQ(link.bare_command(301), (Reply{0, "Search started successfully"}));

    {
        Held_pool pool;
        ASSERT_TRUE(pool.held());
        auto reply = std::async(std::launch::async,
                                [&] { return link.text_command(104, records_xml({{"x0*2+3", 4}, {"x0 +", 5}})); });
        EXPECT_TRUE(loop_answers(20s));
        EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout);
        EXPECT_TRUE(stub->received().empty());
        pool.open();
        EXPECT_EQ(reply.get(), (Reply{1, "Error parsing individual 'x0 +'"}));
    }
    ASSERT_EQ(stub->received().size(), 1u);
    EXPECT_EQ(stub->received()[0].second, 4);
    const std::size_t immigrated = link.log.text().find("Immigrated ");
    const std::size_t refused = link.log.text().find("Error parsing individual 'x0 +'");
    ASSERT_NE(immigrated, std::string::npos);
    EXPECT_LT(immigrated, refused);

    {
        Held_pool pool;
        ASSERT_TRUE(pool.held());
        auto reply = std::async(std::launch::async, [&] {
            link.send_payload(401, records_xml({{"x0*2+3", 9}}));
            return read_records(link.archive_reply());
        });
        EXPECT_TRUE(loop_answers(20s));
        EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout);
        pool.open();
        const auto scored = reply.get();
        ASSERT_EQ(scored.size(), 1u);
        EXPECT_EQ(scored[0].age_, 9u);
        EXPECT_FALSE(scored[0].text_.empty());
    }
    EXPECT_EQ(link.text_command(105, "not an archive"), (Reply{1, "Unrecognized individuals archive format"}));
}

// Many records scored on a large data set are too heavy for the lane of a small message: the
// command starts again, whole, on the large lane, and each record is immigrated or scored once.
TEST(LegacyOffLoop, HeavyScoringOfASmallMessageRunsOnceOnTheLargeLane) {
    kx_test::Watchdog watchdog{120s};
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    Legacy_link link(stub);
    ASSERT_EQ(link.text_command(101, kx_test::line_data_xml(50000)).first, 0u);
    ASSERT_EQ(link.text_command(103, archive::to_xml(quorix::search_options("y = f(x0)"))).first, 0u);
    ASSERT_EQ(link.bare_command(301), (Reply{0, "Search started successfully"}));
    std::vector<std::pair<std::string, std::uint32_t>> many;
    for (std::uint32_t k = 0; k < 100; ++k) many.emplace_back("x0*2+3", k);
    const std::string xml = records_xml(many);
    ASSERT_LE(xml.size(), net::small_message_bytes);

    for (const std::uint32_t command : {104u, 401u}) {
        SCOPED_TRACE(command);
        Held_pool large_lane({net::Off_loop_lane::large});
        ASSERT_TRUE(large_lane.held());
        auto reply = std::async(std::launch::async, [&] {
            if (command == 104) return link.text_command(command, xml).second;
            link.send_payload(command, xml);
            return link.archive_reply();
        });
        // Moved to the large lane, the command waits there, and the small lane serves others.
        EXPECT_EQ(reply.wait_for(500ms), std::future_status::timeout);
        std::promise<void> small_ran;
        net::off_loop_pool().post(net::Off_loop_lane::small, [&small_ran] { small_ran.set_value(); });
        EXPECT_EQ(small_ran.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(stub->received().size(), command == 104 ? 0u : 100u);
        large_lane.open();
        const std::string answer = reply.get();
        if (command == 104) {
            EXPECT_EQ(answer, "Received individuals successfully");
            ASSERT_EQ(stub->received().size(), 100u);
            for (std::uint32_t k = 0; k < 100; ++k) EXPECT_EQ(stub->received()[k].second, k);
        } else {
            const auto scored = read_records(answer);
            ASSERT_EQ(scored.size(), 100u);
            for (std::uint32_t k = 0; k < 100; ++k) EXPECT_EQ(scored[k].age_, k);
        }
    }
}

// A client that leaves while its data set waits for a pool thread takes it out of the queue: the
// connection ends at once, and nothing is read, stored or answered for it.
TEST(LegacyOffLoop, ClientLeavingWhileItsDataSetWaitsGetsNothing) {
    kx_test::Watchdog watchdog{120s};
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    Legacy_link link(stub);
    Held_pool pool;
    ASSERT_TRUE(pool.held());
    link.send_payload(101, kx_test::line_data_xml());
    ASSERT_TRUE(loop_answers(20s));
    const auto connection = link.leave();
    EXPECT_EQ(link.log.count("Disconnected"), 1);
    pool.open();
    EXPECT_FALSE(connection->data_received());
    EXPECT_EQ(connection->data_set().X_.size1(), 0u);
    EXPECT_EQ(link.log.count("Received"), 0);
}

}  // namespace
