// Evaluations per second of one search on one server with 2 cores against the same search
// spread over that server and two peer servers with 2 cores each, every server a process of the
// built program on loopback. Each server has two processors of its own (2-3, 4-5, 6-7), so the
// single server runs on the same two in both cases. The data: y = x0 x1 + x2 - 3 x3 over 1,000
// rows of eight inputs drawn from a fixed seed. Target: the spread search at least 2.5 times the
// single one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "math/model/rand48.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/program/program_process.hpp"

namespace {

using namespace std::chrono_literals;
namespace id = net::command_id;

constexpr int rows = 1000;
constexpr int inputs = 8;

evo::Settings spread_settings() {
    evo::Settings s;
    for (int v = 0; v < inputs; ++v) s.context.add_variable("x" + std::to_string(v), v);
    s.context.add_variable("y", inputs);
    s.variable_options.resize(inputs + 1);
    math::Data_series d(rows, inputs + 1);
    math::Rand48 g(11);
    for (int r = 0; r < rows; ++r) {
        for (int v = 0; v < inputs; ++v) d.columns(r, v) = g.uniform01() * 10.0 - 5.0;
        d.columns(r, inputs) = d.columns(r, 0) * d.columns(r, 1) + d.columns(r, 2) - 3.0 * d.columns(r, 3);
    }
    s.raw_data.series.push_back(d);
    math::Op call(math::op::CALL);
    call.index = 0;
    math::Expression f(call);
    for (int v = 0; v < inputs; ++v) f.children.emplace_back(math::Op::var(v));
    const std::string refusal =
        s.set_target(math::Expression(math::Op(math::op::EQUATION_EQUAL), {math::Expression(math::Op::var(inputs)), f}));
    if (!refusal.empty()) throw std::runtime_error(refusal);
    return s;
}

struct Server {
    std::unique_ptr<kx_test::Child> child;
    std::uint16_t port = 0;
};

Server start_server(const std::filesystem::path& folder, const std::string& processors, const std::string& peers) {
    std::vector<std::string> words{"/usr/bin/taskset", "-c",           processors, KX_SERVER_PROGRAM, "--port", "0",
                                   "--ssl_port",       "0",            "--quorix_port", "0",          "--cores", "2"};
    if (!peers.empty()) words.insert(words.end(), {"--allowed_peers", peers});
    Server server;
    server.child = std::make_unique<kx_test::Child>(folder, words);
    const auto ports = server.child->listening_ports();
    if (ports.size() == 3) server.port = ports[0];
    return server;
}

void BM_search_evaluations(benchmark::State& state) {
    const int peer_count = static_cast<int>(state.range(0));
    kx_test::Test_certificate cert;
    kx_test::Temporary_folder folder;
    std::filesystem::copy_file(cert.pem_path(), folder.path / "mycert.pem");
    std::vector<Server> peers;
    net::Search_start start;
    std::string allowed;
    const char* processors[] = {"4,5", "6,7"};
    for (int k = 0; k < peer_count; ++k) {
        peers.push_back(start_server(folder.path, processors[k], ""));
        start.hosts.emplace_back("127.0.0.1", peers.back().port);
        allowed += (allowed.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(peers.back().port);
    }
    Server first = start_server(folder.path, "2,3", allowed);
    if (first.port == 0) return state.SkipWithError("the server did not start");

    auto client = kx_test::Framed_client::greeted(first.port, cert);
    if (client->request(id::settings, spread_settings()).error) return state.SkipWithError("settings refused");
    if (client->request(id::start_search, start).error) return state.SkipWithError("search refused");
    const auto poll = [&] { return client->command<evo::Search_progress>(id::progress); };
    // Every server's two workers counted, then a second more to settle.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (poll().active_threads < 2 * (1 + peer_count) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);

    double evaluations = 0.0, seconds = 0.0;
    for (auto _ : state) {
        const std::int64_t e0 = poll().evaluations;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        const std::int64_t e1 = poll().evaluations;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        evaluations += static_cast<double>(e1 - e0);
    }
    state.counters["evaluations_per_s"] = evaluations / seconds;
    state.counters["servers"] = 1 + peer_count;
    client->command(id::stop);
}
BENCHMARK(BM_search_evaluations)->Arg(0)->Arg(2)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
