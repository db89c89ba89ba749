// The built program while large received messages are decoded off its loop, run as a separate
// process (KX_PROGRAM_UNDER_TEST names another build to compare with):
// - bystander: another client's small settings message (command 300), round trip, median and
//   99th percentile, while 30 connections hold 512 MiB bombs queued or decoding;
// - dropped_uploads: resident memory 10 s after 100 clients each uploaded 9.2 MB and left, less
//   a fresh program's;
// - stop_during_bomb: SIGTERM to exit while a 512 MiB bomb is decoded.
//
//   bench_decode_pool_bench --benchmark_filter=bystander

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/program/started_program.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/tls/heavy_frames.hpp"

namespace {

namespace id = net::command_id;
using Clock = std::chrono::steady_clock;
using kx_test::Framed_client;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The frame is built once, on first use, and is then reused by every sender in each benchmark
// here.
const kx_test::Bytes& bomb() {
    static const kx_test::Bytes frame = kx_test::bomb_frame(id::settings, 0x1FFFFFFF);
    return frame;
}

// Takes the values by copy and sorts them, so the caller's order is kept. The index is p times the
// count, clamped to the last element: with 200 trips, p 0.99 gives index 198, and p 1.0 gives 200,
// which is clamped to 199, the maximum.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void BM_bystander(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        kx_test::Started_program p;
        std::vector<std::unique_ptr<Framed_client>> holders;
        // Thirty holders alternate between the two ports. Each one sends its bomb and waits for no
        // reply.
        for (int k = 0; k < 30; ++k) {
            holders.push_back(Framed_client::greeted(p.ports[k % 2], p.trust));
            holders.back()->send(bomb());
        }
        auto bystander = Framed_client::greeted(p.ports[0], p.trust);
        const evo::Settings small = kx_test::scattered_settings(100, 3, 2);
        std::vector<double> trips;
        state.ResumeTiming();
        for (int k = 0; k < 200; ++k) {
            const auto started = Clock::now();
            // An error reply marks the run skipped, but the loop still times and records that
            // round trip.
            if (bystander->request(id::settings, small).error) state.SkipWithError("refused");
            trips.push_back(milliseconds(Clock::now() - started));
        }
        state.counters["median_ms"] = percentile(trips, 0.5);
        state.counters["p99_ms"] = percentile(trips, 0.99);
        // Still the first trip sent, because percentile sorted its own copy.
        state.counters["first_ms"] = trips.front();
        state.PauseTiming();
        // Closing the thirty connections stays outside the timed region.
        holders.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_bystander)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_dropped_uploads(benchmark::State& state) {
    const kx_test::Bytes upload = [] {
        kx_test::Bytes frame;
        net::append_request_frame(frame, id::settings, net::to_message_text(kx_test::scattered_settings(115'000, 10, 2)));
        return frame;
    }();
    for (auto _ : state) {
        kx_test::Started_program p;
        // One small request is served before the baseline reading, so that fresh_MB is taken from
        // a program that has already handled a request.
        Framed_client::greeted(p.ports[0], p.trust)->request(id::settings, kx_test::scattered_settings(100, 3, 2));
        const long fresh = p.resident_kib();
        std::vector<std::thread> senders;
        // Thread t sends for clients t, t+4, t+8 and so on, so the four threads cover clients 0 to
        // 99 once each. Each client is a temporary, so its connection closes right after send,
        // without waiting for a reply.
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                for (int k = t; k < 100; k += 4) Framed_client::greeted(p.ports[k % 2], p.trust)->send(upload);
            });
        for (auto& sender : senders) sender.join();
        const long peak_seen = p.resident_kib();
        // Waits up to 120 s for the program to go idle, then a further 10 s before the final
        // reading.
        p.becomes_idle(std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["fresh_MB"] = static_cast<double>(fresh) / 1024.0;
        state.counters["after_senders_MB"] = static_cast<double>(peak_seen) / 1024.0;
        state.counters["extra_after_10s_MB"] = static_cast<double>(p.resident_kib() - fresh) / 1024.0;
        state.counters["upload_MB"] = static_cast<double>(upload.size()) / 1e6;
    }
}
BENCHMARK(BM_dropped_uploads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_stop_during_bomb(benchmark::State& state) {
    std::vector<double> exits;
    int unclean = 0;
    for (auto _ : state) {
        kx_test::Started_program p;
        auto client = Framed_client::greeted(p.ports[0], p.trust);
        client->send(bomb());
        // The 300 ms pause lets the bomb reach the program before the signal is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = Clock::now();
        p.server.signal(SIGTERM);
        const int code = p.server.wait_exit(std::chrono::seconds(60));
        const double ms = milliseconds(Clock::now() - signalled);
        exits.push_back(ms);
        // Manual timing makes each iteration's time the span from the signal to the exit.
        state.SetIterationTime(ms / 1000.0);
        if (code != 0 || p.server.end_signal() != 0) ++unclean;
    }
    // Exits by a signal or with a failure code, counted rather than stopping the run.
    state.counters["unclean_exits"] = unclean;
    state.counters["median_ms"] = percentile(exits, 0.5);
    // p 1.0 clamps to the last sorted value, the slowest exit.
    state.counters["max_ms"] = percentile(exits, 1.0);
}
BENCHMARK(BM_stop_during_bomb)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
