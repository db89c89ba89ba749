// The network thread's CPU while one peer connection polls a scripted peer on loopback TLS
// every 100 ms, the peer answering with a front of 100 solutions of 32 instructions. The figure
// is the CPU of the whole process per second of wall-clock time, in per cent of one core, and it
// includes the scripted peer's own work (archiving and compressing its reply), so the
// connection's share is below it. Target: under 1 % of one core per polling peer.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <time.h>

#include <chrono>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "network/logger.hpp"
#include "network/search_coordinator.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "tests/network/fake_peer.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int rows = 1000;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_polling_peer_cpu(benchmark::State& state) {
    kx_test::Test_certificate cert;
    auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_progress reply;
    Rand48 g(5);
    for (int i = 0; i < 100; ++i)
        reply.front.insert({evo::Individual<evo::Solution>(evo::make_random_solution(g, *settings), 1.0, i), i + 0.5,
                            100.0 - i});
    reply.evaluations = 1000;
    reply.active_threads = 2;
    kx_test::Peer_script script;
    script.progress = [&reply] { return reply; };
    kx_test::Fake_peer fake(cert, script);

    std::ostringstream text;
    kx::Logger log{&text, ""};
    net::Peer_settings rules;
    const net::Host_list peers{{"127.0.0.1", fake.port()}};
    rules.allowed_peers = peers;
    rules.peer_trust = cert.pem_path();
    net::Client client(&log, rules);
    client.set_settings(settings);
    client.start_search(peers, 1, net::Local_search::skip, 0, 1);
    auto& loop = net::io_service_instance();
    kx_test::run_until(loop, [&] { return fake->count("401") >= 2; });

    double cpu = 0.0;
    double wall = 0.0;
    int polls = 0;
    for (auto _ : state) {
        const int before = fake->count("401");
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        kx_test::run_until(loop, [] { return false; }, std::chrono::seconds(2));
        cpu += process_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        polls += fake->count("401") - before;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["polls_per_s"] = polls / wall;
    client.close();
    kx_test::run_until(loop, [] { return false; }, std::chrono::milliseconds(50));
}
BENCHMARK(BM_polling_peer_cpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// The connection's own share of one poll: reading the reply's archive text (with its checks)
// and merging its front into the peer's front that already holds the same items.
void BM_progress_reply_intake(benchmark::State& state) {
    auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_progress reply;
    Rand48 g(5);
    for (int i = 0; i < 100; ++i)
        reply.front.insert({evo::Individual<evo::Solution>(evo::make_random_solution(g, *settings), 1.0, i), i + 0.5,
                            100.0 - i});
    const std::string text = net::to_message_text(reply);
    evo::Search_progress held = reply;
    for (auto _ : state) {
        evo::Search_progress received;
        net::from_message_text(text, received);
        for (auto& item : received.front.items) held.front.insert(std::move(item));
        benchmark::DoNotOptimize(held);
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_progress_reply_intake)->Unit(benchmark::kMicrosecond);

}  // namespace
