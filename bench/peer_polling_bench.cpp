// The network thread's CPU while one peer connection polls a scripted peer on loopback TLS
// every 100 ms, the peer answering with a front of 100 solutions of 32 instructions whose
// counters change at every reply. The peer runs in a child process of its own, so the figure,
// the CPU of this process per second of wall-clock time in per cent of one core, is the
// connection's alone. Target: under 1 % of one core per polling peer.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "archive/progress_reply_reader.hpp"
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

// A front of 100 random solutions of 32 instructions, as a peer reports it.
evo::Search_progress hundred_item_reply() {
    auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_progress reply;
    Rand48 g(5);
    for (int i = 0; i < 100; ++i)
        reply.front.insert({evo::Individual<evo::Solution>(evo::make_random_solution(g, *settings), 1.0, i), i + 0.5,
                            100.0 - i});
    return reply;
}

// A scripted peer serving on the process-wide loop of a child process; its port comes back
// through a pipe. The loop is told of the fork, as the networking library asks.
class Forked_peer {
public:
    Forked_peer(const kx_test::Test_certificate& cert, evo::Search_progress reply) {
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("no pipe");
        auto& loop = net::io_service_instance();
        loop.notify_fork(boost::asio::execution_context::fork_prepare);
        pid_ = fork();
        if (pid_ == 0) {
            loop.notify_fork(boost::asio::execution_context::fork_child);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            kx_test::Peer_script script;
            script.progress = [reply = std::move(reply)]() mutable {
                ++reply.evaluations;
                return reply;
            };
            kx_test::Fake_peer fake(cert, script);
            const int port = fake.port();
            if (write(ends[1], &port, sizeof port) != sizeof port) _exit(1);
            kx_test::run_until(loop, [] { return false; }, std::chrono::hours(1));
            _exit(0);
        }
        loop.notify_fork(boost::asio::execution_context::fork_parent);
        close(ends[1]);
        if (pid_ < 0 || read(ends[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(ends[0]);
    }
    ~Forked_peer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void BM_polling_peer_cpu(benchmark::State& state) {
    kx_test::Test_certificate cert;
    auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_progress reply = hundred_item_reply();
    reply.active_threads = 2;
    Forked_peer peer(cert, reply);
    if (peer.port() == 0) return state.SkipWithError("the scripted peer did not start");

    std::ostringstream text;
    kx::Logger log{&text, ""};
    net::Peer_settings rules;
    const net::Host_list peers{{"127.0.0.1", peer.port()}};
    rules.allowed_peers = peers;
    rules.peer_trust = cert.pem_path();
    net::Client client(&log, rules);
    client.set_settings(settings);
    client.start_search(peers, 1, net::Local_search::skip, 0, 1);
    auto& loop = net::io_service_instance();
    // Each reply counts one evaluation more than the last.
    const auto replies = [&] { return client.get_progress().evaluations; };
    kx_test::run_until(loop, [&] { return replies() >= 2; });

    double cpu = 0.0;
    double wall = 0.0;
    std::int64_t polls = 0;
    for (auto _ : state) {
        const std::int64_t before = replies();
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        // As the server runs its loop: handlers until the time is up.
        loop.restart();
        loop.run_for(std::chrono::seconds(2));
        cpu += process_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        polls += replies() - before;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["polls_per_s"] = static_cast<double>(polls) / wall;
    state.counters["cpu_us_per_poll"] = polls > 0 ? 1e6 * cpu / static_cast<double>(polls) : 0.0;
    client.close();
    kx_test::run_until(loop, [] { return false; }, std::chrono::milliseconds(50));
}
BENCHMARK(BM_polling_peer_cpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// The connection's own share of one poll: reading the reply's archive text (with its checks)
// and merging its front into the peer's front that already holds the same items. Argument 0
// reads every item anew; 1 reuses the items of the previous reply, as the connection does; 2
// does so with one item of each reply changed.
void BM_progress_reply_intake(benchmark::State& state) {
    const evo::Search_progress reply = hundred_item_reply();
    std::vector<std::string> texts{net::to_message_text(reply)};
    if (state.range(0) == 2) {
        for (int k = 0; k < 16; ++k) {
            evo::Search_progress changed = reply;
            changed.evaluations += k;
            changed.front.items[static_cast<std::size_t>(17 + 5 * k)].individual.age += 1000 + k;
            texts.push_back(net::to_message_text(changed));
        }
    }
    evo::Search_progress held = reply;
    archive::Progress_reply_reader reader;
    std::size_t next = 0, reused = 0, reads = 0;
    for (auto _ : state) {
        const std::string& text = texts[next];
        next = (next + 1) % texts.size();
        evo::Search_progress plain;
        if (state.range(0) == 0) {
            net::from_message_text(text, plain);
        } else {
            reader.read(text);
            reused += reader.reused_items();
            ++reads;
        }
        const evo::Search_progress& received = state.range(0) == 0 ? plain : reader.progress();
        for (const auto& item : received.front.items)
            if (std::none_of(held.front.items.begin(), held.front.items.end(),
                             [&](const auto& h) { return h.covers(item); }))
                held.front.insert(item);
        benchmark::DoNotOptimize(held);
    }
    state.counters["text_bytes"] = static_cast<double>(texts[0].size());
    if (reads > 0) state.counters["reused_items"] = static_cast<double>(reused) / static_cast<double>(reads);
}
BENCHMARK(BM_progress_reply_intake)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
