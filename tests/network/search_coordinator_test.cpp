// The coordinator without a network: how a host list is dealt into peers and offsets, what a
// start refuses, pause and resume, ending, progress merging and hand-over of solutions.

#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "tests/network/coordinator_fixture.hpp"

namespace {

using namespace coordinator_test;
using net::Host_list;
using net::Local_search;

// Each test gets a client built from rules() and given the fixture's settings, so a test that
// wants other rules calls make_client again.
class SearchCoordinator : public Coordinator_test {
protected:
    void SetUp() override {
        Coordinator_test::SetUp();
        make_client(rules());
        client->set_settings(settings);
    }
};

// Makes hosts named "h" plus each index, all on port 443, in the order given.
Host_list named(std::initializer_list<int> indices) {
    Host_list list;
    for (int i : indices) list.emplace_back("h" + std::to_string(i), 443);
    return list;
}

// Hosts are dealt round-robin into groups. In the last group member is the peer and the rest its
// relays. With 7 hosts and 2 groups: h0, h2, h4, h6 take offsets a..a+3 through h6, and h1, h3, h5
// take a+4..a+6 through h5. The local share is a+7. Zero, one or negative groups make one group.
// More groups than hosts give each host its own peer.
TEST_F(SearchCoordinator, DealsHostsIntoATreeOfOffsets) {
    struct Peer {
        int host;
        Host_list relay;
        int offset;
    };
    const int a = 5;
    const struct {
        int hosts, groups;
        std::vector<Peer> peers;
        int local_offset;
    } cases[] = {
        {7, 2, {{6, named({0, 2, 4}), a}, {5, named({1, 3}), a + 4}}, a + 7},
        {1, 2, {{0, {}, a}}, a + 1},
        {3, 0, {{2, named({0, 1}), a}}, a + 3},
        {3, 1, {{2, named({0, 1}), a}}, a + 3},
        {3, -5, {{2, named({0, 1}), a}}, a + 3},
        {3, std::numeric_limits<int>::max(), {{0, {}, a}, {1, {}, a + 1}, {2, {}, a + 2}}, a + 3},
        {0, 2, {}, a},
    };
    for (const auto& c : cases) {
        // Each start replaces the search before it, so the peer count matches only the current
        // case. Every peer gets stride 11, and skip leaves no local session.
        client->start_search(hosts(c.hosts), c.groups, Local_search::skip, a, 11);
        ASSERT_EQ(client->peers.size(), c.peers.size()) << c.hosts << " hosts, " << c.groups << " groups";
        for (std::size_t i = 0; i < c.peers.size(); ++i) {
            const net::Client_connection& peer = *client->peers[i];
            EXPECT_EQ(peer.peer_host, "h" + std::to_string(c.peers[i].host));
            EXPECT_EQ(peer.peer_port, 443);
            EXPECT_EQ(peer.relay_hosts, c.peers[i].relay);
            EXPECT_EQ(peer.session_arg1, c.peers[i].offset);
            EXPECT_EQ(peer.session_arg2, 11);
            EXPECT_TRUE(peer.active);
            EXPECT_EQ(peer.settings, settings);
        }
        EXPECT_EQ(client->offset, c.local_offset);
        EXPECT_EQ(client->stride, 11);
        EXPECT_TRUE(client->running);
        EXPECT_EQ(client->session, nullptr);
    }
}

TEST_F(SearchCoordinator, ZeroStrideBecomesOneOnlyForALocalSearch) {
    // With offset 0 and a local search, stride 0 becomes 1 for the client and for every peer. With
    // skip it stays 0, as the second start shows.
    client->start_search(hosts(1), 2, Local_search::run, 0, 0);
    EXPECT_EQ(client->stride, 1);
    EXPECT_EQ(client->peers[0]->session_arg2, 1);
    ASSERT_NE(client->session, nullptr);
    EXPECT_TRUE(client->session->running);

    client->start_search(hosts(1), 2, Local_search::skip, 0, 0);
    EXPECT_EQ(client->stride, 0);
    EXPECT_EQ(client->peers[0]->session_arg2, 0);
    EXPECT_EQ(client->session, nullptr);
}

TEST_F(SearchCoordinator, RefusedStartsChangeNothing) {
    client->start_search(hosts(2), 2, Local_search::skip, 0, 1);
    // Kept so that each refusal below can be shown to leave the earlier peers untouched.
    const auto earlier = client->peers;
    client->end_search();

    // 1 << 30 is 1073741824. Offset limit - 6 plus 7 hosts reaches limit + 1 and is refused, while
    // limit - 7 plus 7 reaches limit exactly and passes the check.
    const int limit = 1 << 30;
    const struct {
        Host_list hosts;
        int offset, stride;
        Local_search local;
        const char* reason;
    } cases[] = {
        {{}, -1, 1, Local_search::run, "The offset -1 is negative"},
        {{}, 3, 0, Local_search::run, "The stride 0 is below 1"},
        {{}, 0, -2, Local_search::skip, "The stride -2 is below 0"},
        {hosts(7), limit - 6, 1, Local_search::skip, "The offset 1073741818 with 7 hosts is above 1073741824"},
        {{{"h1", 443}, {"h7", 444}}, 0, 1, Local_search::run, "Peer h7:444 is not an allowed peer"},
        {{{"h\n1", 443}}, 0, 1, Local_search::run, "Peer h\\x0A1:443 is not an allowed peer"},
    };
    for (const auto& c : cases) {
        try {
            client->start_search(c.hosts, 2, c.local, c.offset, c.stride);
            ADD_FAILURE() << "started: " << c.reason;
        } catch (const net::Search_refused& e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
        EXPECT_FALSE(client->running);
        EXPECT_EQ(client->peers, earlier);
        EXPECT_EQ(client->session, nullptr);
    }
    EXPECT_EQ(client->start_refusal(hosts(7), Local_search::skip, limit - 7, 1), "");
    EXPECT_EQ(client->host_list_refusal(named({9, 0})), "");

    // The port after "h1:" is empty and fails to convert, so the text throws before any peer
    // changes.
    EXPECT_THROW(client->start_search_from_text("h0, h1:", 2, Local_search::run, 0, 1), boost::bad_lexical_cast);
    EXPECT_EQ(client->peers, earlier);

    // Without settings even a start with no hosts is refused.
    client->set_settings(nullptr);
    EXPECT_THROW(client->start_search({}, 2, Local_search::run, 0, 1), net::Search_refused);
    EXPECT_FALSE(client->running);
}

TEST_F(SearchCoordinator, UnreadableTrustStoreRefusesOnlySearchesWithPeers) {
    net::Peer_settings r = rules();
    r.peer_trust = cert.pem_path() + ".missing";
    make_client(r);
    client->set_settings(settings);
    // A trust file that cannot be read refuses any list with peers, but a start with no hosts
    // still runs.
    EXPECT_NE(client->host_list_refusal(hosts(1)).find("Peers cannot be verified"), std::string::npos);
    EXPECT_THROW(client->start_search(hosts(1), 2, Local_search::skip, 0, 1), net::Search_refused);
    client->start_search({}, 2, Local_search::skip, 0, 1);
    EXPECT_TRUE(client->running);
}

TEST_F(SearchCoordinator, PauseThenResumeRestartsWithTheSameShare) {
    // Local offset 0 + 1 host = 1 below stride 3: the local linear-fitting worker runs.
    client->start_search(hosts(1), 2, Local_search::run, 0, 3);
    ASSERT_TRUE(kx_test::run_until(net::io_service_instance(), [] { return last_share == 1003; }));
    // Pausing asks each peer to pause and stops the local session, yet is_paused holds because the
    // search was started and not ended.
    client->pause();
    EXPECT_TRUE(client->peers[0]->pause_requested);
    EXPECT_FALSE(client->session->running);
    EXPECT_TRUE(client->is_paused());  // still searching: started and not ended

    last_share = -1;
    client->unpause();
    EXPECT_FALSE(client->paused);
    EXPECT_TRUE(client->peers[0]->resume_requested);
    EXPECT_TRUE(client->session->running);
    ASSERT_TRUE(kx_test::run_until(net::io_service_instance(), [] { return last_share == 1003; }));
    // After resuming, the share is unchanged: offset 0 plus one host is 1, and the stride stays 3.
    EXPECT_EQ(client->offset, 1);
    EXPECT_EQ(client->stride, 3);
}

TEST_F(SearchCoordinator, PauseWithNothingRunningIsNotPaused) {
    // With no search started, pausing does not count as paused. The calls that follow must not
    // throw and must leave nothing searching.
    client->pause();
    EXPECT_FALSE(client->is_paused());
    client->unpause();
    client->end_search();
    client->disconnect();
    client->close();
    EXPECT_FALSE(client->is_searching());
}

// Atomic because the held step polls them on a worker thread while the test thread sets and reads
// them.
std::atomic<bool> fitting_step_held{false};
std::atomic<bool> fitting_step_let_go{false};

// A linear-fitting step that does not look at the stop request until the test lets it go, as a
// long step sized by a client's settings would not.
void hold_step_until_let_go(evo::Linear_fitting_population&) {
    // Tells the test that the step has begun; after this, it polls every millisecond for the
    // release.
    fitting_step_held = true;
    while (!fitting_step_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(SearchCoordinator, StillSearchingAfterTheEndUntilEveryWorkerHasLeftItsStep) {
    fitting_step_held = false;
    fitting_step_let_go = false;
    // The local fitting step becomes hold_step_until_let_go for as long as `held` lives.
    fitting_test::Runner_scope held{&hold_step_until_let_go};
    client->start_search({}, 2, Local_search::run, 0, 1);
    const auto run_until = [](const std::function<bool()>& done) {
        return kx_test::run_until(net::io_service_instance(), done);
    };
    ASSERT_TRUE(run_until([] { return fitting_step_held.load(); }));
    client->end_search();
    EXPECT_FALSE(client->running);
    // The island workers leave after their short steps; the held one is still in its step.
    ASSERT_TRUE(run_until([&] {
        return std::none_of(client->session->threads.begin(), client->session->threads.end(),
                            [](const auto& worker) { return worker->is_running(); });
    }));
    // The islands have stopped but the held step has not returned, so the search still counts as
    // running. It ends only after the release below.
    EXPECT_TRUE(client->is_searching());
    fitting_step_let_go = true;
    ASSERT_TRUE(run_until([&] { return !client->is_searching(); }));
}

TEST_F(SearchCoordinator, EndAndDisconnectFinishPeersThatAreNotConnected) {
    // None of the three peers ever connects, so end and disconnect must finish them without a
    // connection.
    client->start_search(hosts(3), 2, Local_search::run, 0, 1);
    client->end_search();
    EXPECT_FALSE(client->running);
    for (const auto& peer : client->peers) {
        EXPECT_TRUE(peer->stop_requested);
        EXPECT_FALSE(peer->active);
    }
    client->disconnect();
    for (const auto& peer : client->peers) EXPECT_TRUE(peer->quit_requested);
    // The session's workers end after their current steps.
    ASSERT_TRUE(kx_test::run_until(net::io_service_instance(), [&] { return !client->is_searching(); }));
    EXPECT_NE(client->session, nullptr);  // kept until the next start
    // The connect posted at the start runs now and ends without resolving anything.
    kx_test::run_until(net::io_service_instance(), [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(log_text.str().find("Trying"), std::string::npos);
}

TEST_F(SearchCoordinator, ProgressOfPeersThenTheLocalSearch) {
    EXPECT_EQ(client->get_progress().evaluations, 0);
    {
        const evo::Search_progress none = client->get_progress();
        EXPECT_EQ(none.generations, 0);
        EXPECT_EQ(none.active_threads, 0);
        EXPECT_TRUE(none.front.items.empty());
    }
    auto item = [](double error, double complexity, std::int64_t age) {
        return evo::Search_session::Front_item(evo::Individual<evo::Solution>({}, 1.0, age), error, complexity);
    };
    client->start_search(hosts(2), 2, Local_search::skip, 0, 1);
    auto& first = client->peers[0]->progress;
    auto& second = client->peers[1]->progress;
    first.evaluations = 100;
    first.generations = 5;
    first.active_threads = 4;  // not connected: no threads count
    first.front.insert(item(1, 2, 1));
    first.front.insert(item(3, 1, 1));
    second.evaluations = 200;
    second.generations = 9;
    second.front.insert(item(1, 2, 2));
    second.front.insert(item(0.5, 5, 2));

    // 350 = 100 + 200 from the peers + the 50 set in settings below. Generations 9 is the maximum
    // of 5, 9 and the islands' 7.
    client->session = idle_session(2);
    for (auto& island : client->session->islands) island.solutions.generation = 7;
    settings->evaluations = 50;
    client->session->progress.front.insert(item(1, 2, 3));
    client->session->progress.front.insert(item(4, 0.5, 3));

    const evo::Search_progress total = client->get_progress();
    EXPECT_EQ(total.evaluations, 350);
    EXPECT_EQ(total.generations, 9);
    EXPECT_EQ(total.active_threads, 0);
    // Sorted so that the check does not depend on the merged front's order. (1, 2) comes from
    // three sources, and the kept copy has age 1, the first peer's.
    std::vector<std::array<double, 3>> front;
    for (const auto& i : total.front.items)
        front.push_back({i.objectives[0], i.objectives[1], static_cast<double>(i.individual.age)});
    std::sort(front.begin(), front.end());
    const std::vector<std::array<double, 3>> expected = {{0.5, 5, 2}, {1, 2, 1}, {3, 1, 1}, {4, 0.5, 3}};
    EXPECT_EQ(front, expected);

    // Figures from outside are taken as 0 below 0 and stop at the maximum.
    first.evaluations = std::numeric_limits<std::int64_t>::max();
    second.evaluations = -7;
    second.generations = -3;
    first.generations = -1;
    client->session.reset();
    // With the session gone, only the peers count: max64 + 0 saturates at max64, and generations
    // -1 and -3 both give 0.
    const evo::Search_progress extreme = client->get_progress();
    EXPECT_EQ(extreme.evaluations, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(extreme.generations, 0);
}

TEST_F(SearchCoordinator, HandOverQueuesForEveryPeerAndImmigratesLocally) {
    client->start_search(hosts(2), 2, Local_search::skip, 0, 1);
    client->session = idle_session(8);

    // Both texts go to every peer, the one that does not parse included. Locally only "f = x0*2 +
    // 3" enters the front queue, and 32 migrants carry it with age 12 and a score of +infinity.
    client->resume_solution("f = x0*2 + 3", 12);
    client->resume_solution("f = x0 +", 13);
    for (const auto& peer : client->peers) {
        ASSERT_EQ(peer->outgoing.size(), 2u);
        EXPECT_EQ(peer->outgoing[0].text, "f = x0*2 + 3");
        EXPECT_EQ(peer->outgoing[0].age, 12);
        EXPECT_EQ(peer->outgoing[1].text, "f = x0 +");
        EXPECT_EQ(peer->outgoing[1].age, 13);
    }
    const auto items = client->session->front_queue.snapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].individual.age, 12);
    const auto migrants = client->session->migration_queue.snapshot();
    ASSERT_EQ(migrants.size(), 32u);
    for (const auto& m : migrants) {
        EXPECT_EQ(m.age, 12);
        EXPECT_TRUE(std::isinf(m.score) && m.score > 0);
    }

    // Immigrating sends the genome to the peers as text with the new age 14. Without settings it
    // is refused.
    client->immigrate(items[0].individual.genome, 14);
    EXPECT_EQ(client->peers[0]->outgoing.back().text, "f = x0*2 + 3");
    EXPECT_EQ(client->peers[0]->outgoing.back().age, 14);
    client->set_settings(nullptr);
    EXPECT_THROW(client->immigrate(items[0].individual.genome, 15), net::Search_refused);
}

// Checks only under the sanitizers, which see a race or a use after free as searches are replaced.
TEST_F(SearchCoordinator, DestroyedWhileWorkersStep) {
    // Each round replaces a running search, then the whole client, while workers may be mid-step;
    // the sleeps give them time to enter their steps.
    for (int round = 0; round < 3; ++round) {
        client->start_search(hosts(3), 2, Local_search::run, 0, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client->start_search(hosts(1), 2, Local_search::run, 0, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        make_client(rules());
        client->set_settings(settings);
    }
}

}  // namespace
