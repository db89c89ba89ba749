// Members handed out of a search: each draw one step of the session's generator into the first
// island's members, nothing drawn from an empty search, and copies taken while workers step.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/search_session.hpp"
#include "search/thread_priority.hpp"

namespace {

using namespace fitting_test;
using evo::Individual;
using evo::Solution;

class SessionEmigration : public ::testing::Test {
protected:
    void SetUp() override {
        evo::cores_override = 2;
        evo::set_worker_priority(evo::Worker_priority::unchanged);
    }
    void TearDown() override {
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::cores_override = 0;
    }
    boost::shared_ptr<evo::Settings> settings =
        fitting_settings(1, 20, [](int r, int c) { return c == 0 ? r : 2.0 * r + 3.0; });
};

TEST_F(SessionEmigration, EachDrawIsOneGeneratorStepIntoTheFirstIsland) {
    evo::Search_session session;
    session.set_data(settings);
    for (std::int64_t age : {10, 20, 30}) session.islands[0].solutions.members.emplace_back(Solution(), 0.5, age);
    session.islands[1].solutions.members.emplace_back(Solution(), 0.5, 99);
    session.generator.seed(1234);

    math::Rand48 expected(1234);
    const auto drawn = session.random_individuals(6);
    ASSERT_EQ(drawn.size(), 6u);
    for (const Individual<Solution>& individual : drawn)
        EXPECT_EQ(individual.age, 10 * (1 + expected.next() % 3));
    EXPECT_EQ(session.random_individual().age, 10 * (1 + expected.next() % 3));
    EXPECT_EQ(session.generator, expected);
}

TEST_F(SessionEmigration, EmptySearchGivesEmptyIndividualsAndDrawsNothing) {
    evo::Search_session no_islands;
    evo::Search_session no_members;
    no_members.set_data(settings);
    for (evo::Search_session* session : {&no_islands, &no_members}) {
        const math::Rand48 before = session->generator;
        const auto drawn = session->random_individuals(3);
        ASSERT_EQ(drawn.size(), 3u);
        for (const Individual<Solution>& individual : drawn) {
            EXPECT_TRUE(individual.genome.equations.empty());
            EXPECT_EQ(individual.age, 0);
        }
        EXPECT_EQ(session->generator, before);
    }
}

// Run under the thread sanitizer: the copies are taken while the first island's worker steps.
TEST_F(SessionEmigration, DrawsWhileTheWorkersStep) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    evo::Search_session session;
    session.set_data(settings);
    session.start(evo::Start_mode::rebuild, 1, 1);  // no linear fitting: offset is not below stride
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int drawn_members = 0;
    while (std::chrono::steady_clock::now() < until || drawn_members == 0) {
        for (const Individual<Solution>& individual : session.random_individuals(20)) {
            if (individual.genome.equations.empty()) continue;
            ++drawn_members;
            EXPECT_EQ(individual.genome.equations.size(), 1u);
            EXPECT_GE(individual.age, 0);
        }
    }
    session.stop();
    EXPECT_GT(drawn_members, 0);
}

// A draw waiting for the first island's step holds up neither a stop signal nor a stop handed to
// a joiner; the joiner's report waits for the draw, and so does a stop that joins.
TEST_F(SessionEmigration, StopsDoNotWaitForADrawWaitingForAStep) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    auto session = std::make_shared<evo::Search_session>();
    session->set_data(settings);
    session->start(evo::Start_mode::rebuild, 1, 1);
    std::unique_lock<std::mutex> held_step(session->threads.front()->step_mutex);

    auto draw = std::async(std::launch::async, [&] { return session->random_individuals(4); });
    // The draw counts as ending work once it waits; give it time to get there.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!session->is_ending() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> reported{false};
    auto stops = std::async(std::launch::async, [&] {
        session->signal_stop();
        session->stop_then([&reported] { reported = true; });
    });
    ASSERT_EQ(stops.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(draw.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(reported.load());
    EXPECT_TRUE(session->is_ending());

    held_step.unlock();
    EXPECT_EQ(draw.get().size(), 4u);
    session->stop();
    EXPECT_FALSE(session->is_ending());
    // The report runs on the thread that ended the last batch, just after the count that stop()
    // waits for has dropped; it comes, though stop() may return first.
    const auto report_due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reported.load() && std::chrono::steady_clock::now() < report_due)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(reported.load());
}

}  // namespace
