#pragma once
// A coordinator over a small prepared search, with peer rules that allow the hosts h0 .. h9 on
// port 443 and trust a certificate made for the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "network/logger.hpp"
#include "network/search_coordinator.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/search_session.hpp"
#include "search/session/thread_joiner.hpp"
#include "search/thread_priority.hpp"
#include "tests/network/loopback_tls.hpp"
#include "tests/network/watchdog.hpp"

namespace coordinator_test {

// The share the last linear-fitting run was started with, as offset * 1000 + stride; -1 before.
inline std::atomic<int> last_share{-1};

// Strategies that note the worker's share and then work until told to stop.
inline void note_share_and_work(evo::Linear_fitting_population& worker) {
    last_share = worker.offset * 1000 + worker.stride;
    fitting_test::work_until_stopped(worker);
}

inline net::Host_list hosts(int count) {
    net::Host_list list;
    for (int i = 0; i < count; ++i) list.emplace_back("h" + std::to_string(i), 443);
    return list;
}

class Coordinator_test : public ::testing::Test {
protected:
    void SetUp() override {
        evo::cores_override = 2;
        evo::set_worker_priority(evo::Worker_priority::unchanged);
        last_share = -1;
    }
    void TearDown() override {
        client.reset();
        // A coordinator hands its running workers to joiners; they end before the next test
        // changes what they read.
        EXPECT_TRUE(evo::wait_for_joiners(std::chrono::seconds(30)));
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::cores_override = 0;
    }

    net::Peer_settings rules() const {
        net::Peer_settings r;
        r.allowed_peers = hosts(10);
        r.peer_trust = cert.pem_path();
        return r;
    }
    void make_client(const net::Peer_settings& r) { client = std::make_unique<net::Client>(&log, r); }

    // A session of eight islands installed as the coordinator's local search, never started.
    std::shared_ptr<evo::Search_session> idle_session(int islands = 8) {
        evo::cores_override = islands;
        auto session = std::make_shared<evo::Search_session>();
        session->set_data(settings);
        evo::cores_override = 2;
        return session;
    }

    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    kx_test::Test_certificate cert;
    fitting_test::Runner_scope runner{&note_share_and_work};
    boost::shared_ptr<evo::Settings> settings =
        fitting_test::fitting_settings(1, 20, [](int r, int c) { return c == 0 ? r : 2.0 * r + 3.0; });
    std::ostringstream log_text;
    kx::Logger log{&log_text, "conn"};
    std::unique_ptr<net::Client> client;
};

}  // namespace coordinator_test
