// Progress round trips on a TLS port with an idle and with a searching coordinator, and the
// processor time of the network thread while a stop waits for a peer that never answers.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "tests/server/tls/framed_client.hpp"

namespace {

namespace id = net::command_id;

enum class Coordinator { idle, searching };

net::Search_start local_start() {
    net::Search_start start;
    return start;
}

void BM_progress_round_trip(benchmark::State& state) {
    kx_test::Framed_server_fixture server;
    auto client = kx_test::Framed_client::greeted(server.port(), server.cert);
    if (static_cast<Coordinator>(state.range(0)) == Coordinator::searching) {
        client->request(id::settings, kx_test::linear_settings(200, 1));
        client->request(id::start_search, local_start());
    }
    kx_test::Bytes command;
    net::append_word(command, id::progress);
    const double server_cpu_before = server.loop->cpu_seconds();
    for (auto _ : state) {
        client->send(command);
        benchmark::DoNotOptimize(client->receive_reply_text());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["server_us"] =
        1e6 * (server.loop->cpu_seconds() - server_cpu_before) / static_cast<double>(state.iterations());
    client->command(id::stop);
}
BENCHMARK(BM_progress_round_trip)->Arg(0)->Arg(1)->ArgName("searching")->UseRealTime()->MinTime(2.0);

// Each iteration starts a search relayed to a peer that takes the connection and then stays
// silent, and measures one stop, which waits out its limit; the counter is the share of one core
// that the network thread used meanwhile.
void BM_stop_wait(benchmark::State& state) {
    boost::asio::io_context io;
    auto silent_peer = kx_test::loopback_acceptor(io);
    const net::Host_port peer{"127.0.0.1", silent_peer.local_endpoint().port()};
    kx_test::Test_certificate trust;
    net::Server_connection_options options;
    options.peers.allowed_peers = {peer};
    options.peers.peer_trust = trust.pem_path();
    options.stop_limit = std::chrono::milliseconds(500);
    kx_test::Framed_server_fixture server(options);
    auto client = kx_test::Framed_client::greeted(server.port(), server.cert);
    client->request(id::settings, kx_test::linear_settings(20, 1));
    double cpu = 0.0;
    double wall = 0.0;
    int connected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        net::Search_start start;
        start.hosts = {peer};
        client->request(id::start_search, start);
        server.log.wait_for("Connected to: ", ++connected);
        state.ResumeTiming();
        const double cpu_before = server.loop->cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        client->command(id::stop);
        cpu += server.loop->cpu_seconds() - cpu_before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    }
    state.counters["loop_core_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_stop_wait)->Iterations(4)->UseRealTime();

}  // namespace
