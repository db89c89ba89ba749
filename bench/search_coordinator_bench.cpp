// The coordinator's two services that run on the network thread:
//  - a progress request with 2 peers whose fronts hold 100 items each of 32-instruction
//    solutions, interleaved so that the merged front keeps all 200, and no local search
//    (target: under 50 us per merge);
//  - hand-overs of one 32-instruction solution text to an 8-island session on 1,000 rows, with
//    no peers: reading, repair, whole-data scoring and the 1 + 32 queue records.
// Peers are never connected: the event loop does not run here. Seeds fixed.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <sstream>
#include <string>

#include <boost/make_shared.hpp>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "network/logger.hpp"
#include "network/search_coordinator.hpp"
#include "search/core_count.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "tests/network/loopback_tls.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int rows = 1000;

struct Bench_client {
    kx_test::Test_certificate cert;
    std::ostringstream text;
    kx::Logger log{&text, ""};
    boost::shared_ptr<evo::Settings> settings = bench::one_equation_settings(rows, variables);
    std::unique_ptr<net::Client> client;

    explicit Bench_client(const net::Host_list& peers) {
        net::Peer_settings rules;
        rules.allowed_peers = peers;
        rules.peer_trust = cert.pem_path();
        client = std::make_unique<net::Client>(&log, rules);
        client->set_settings(settings);
        client->start_search(peers, 2, net::Local_search::skip, 0, 1);
    }
};

void BM_progress_two_peers(benchmark::State& state) {
    Bench_client b({{"h0", 443}, {"h1", 443}});
    Rand48 g(5);
    for (int p = 0; p < 2; ++p) {
        auto& front = b.client->peers[static_cast<std::size_t>(p)]->progress.front;
        for (int i = 0; i < 100; ++i)
            front.insert({evo::Individual<evo::Solution>(evo::make_random_solution(g, *b.settings), 1.0, i),
                          i + 0.5 * p, 100.0 - i - 0.5 * p});
    }
    std::size_t size = 0;
    for (auto _ : state) {
        evo::Search_progress progress = b.client->get_progress();
        size = progress.front.items.size();
        benchmark::DoNotOptimize(progress);
    }
    state.counters["front"] = static_cast<double>(size);
}
BENCHMARK(BM_progress_two_peers)->Unit(benchmark::kMicrosecond);

void BM_hand_over_eight_islands(benchmark::State& state) {
    evo::cores_override = 8;
    Bench_client b({});
    b.client->session = std::make_shared<evo::Search_session>();
    b.client->session->set_data(b.settings);
    Rand48 g(9);
    const std::string text = evo::make_random_solution(g, *b.settings).to_text(*b.settings);
    std::int64_t n = 0;
    for (auto _ : state) {
        b.client->resume_solution(text, 7);
        if (++n % 64 == 0) {
            b.client->session->front_queue.clear();
            b.client->session->migration_queue.clear();
        }
    }
    state.SetItemsProcessed(state.iterations());
    evo::cores_override = 0;
}
BENCHMARK(BM_hand_over_eight_islands)->Unit(benchmark::kMicrosecond);

}  // namespace
